// Kernel libraries: the kernel record, the library text (its writer and its grammar), the
// parser's actions and the library operations.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "c_numbers.h"
#include "efio.h"
#include "elex.h"
#include "emsc.h"
#include "eklb_internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using taviron::eklb::At;
using taviron::eklb::Busy;
using taviron::eklb::KernelPtr;
using taviron::eklb::Usable;

namespace {

// Null text counts as empty throughout these units, so the string functions below get a valid
// pointer.
const char *TextOf(const char *text) { return text ? text : ""; }
const char *NameOf(const Eklb_Kernel *kernel) { return kernel ? TextOf(kernel->name) : ""; }

// A kernel a library file can hold: an f64 matrix of one value or more (the file has no form for
// a kernel without values).
bool HasValues(const Eklb_Kernel *kernel) {
  // Usable alone lets a 0 x 0 matrix pass. The lower bounds are what keep such a kernel out of a
  // library and out of its file.
  return Usable(kernel) && kernel->matrix->rows >= 1 && kernel->matrix->columns >= 1;
}

// ---- The list ----------------------------------------------------------------------------------

// The kernel in slot `index`, through its address; null with the list's report.
Eklb_Kernel **SlotAt(Edlm_List *list, int32_t index, Eerr_ErrorReport **err) {
  // The list stores kernel pointers, so the address of an element is a pointer to a pointer.
  // Writing through it changes the kernel the list holds, which is how a replacement is made in
  // place.
  return static_cast<Eklb_Kernel **>(edlm_GetAddr(list, index, err));
}

// The index of the kernel named so, searched from the last to the first; -1 when there is none,
// -2 with a report when the list fails.
int32_t IndexOfNamedKernel(Edlm_List *list, const char *name, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "eklb_IndexOfNamedKernel";
  // The list reports into a slot of its own, so that its report can be chained under one that
  // names this search.
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  if (count < 0) {
    lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
    return -2;
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    Eklb_Kernel **slot = SlotAt(list, i, &inner);
    if (!slot) {
      lower::ReportChained(err, inner, kReporter, 2, "Error in kernel list");
      return -2;
    }
    // A null name on either side compares as the empty string, so a null `name` finds a kernel
    // whose name is empty.
    if (std::strcmp(NameOf(*slot), TextOf(name)) == 0) return i;
  }
  return -1;
}

// Frees the kernels from the last to the first, then the list; list errors are dropped.
void FreeKernels(Edlm_List *list) {
  if (!list) return;
  lower::CalleeReport ignored;
  // A negative count starts the loop below zero: no kernel is visited and the list alone is freed.
  for (int32_t i = edlm_CountList(list, &ignored) - 1; i >= 0; --i) {
    // Empties the slot before it is passed on again, so that one slot that cannot be read does not
    // stop the freeing of the kernels before it.
    ignored.Drop();
    if (Eklb_Kernel **slot = SlotAt(list, i, &ignored)) eklb_FreeKernel(*slot);
  }
  edlm_FreeList(list);
}

// Failed comes with a report from the list. TooLong comes without one, and the caller writes it.
enum class Naming { Failed, TooLong, Made };

// The name a kernel read under `base` takes: base followed by the duplicate suffix as few times
// as make it a name the list does not hold (Failed: the list's report; TooLong: that name would
// not read back).
Naming UniqueName(Edlm_List *list, const char *base, std::string &name, Eerr_ErrorReport **err) {
  // sizeof counts the terminating zero of the literal, hence the 1 taken off.
  static constexpr std::size_t kSuffix = sizeof(EKLB_DUPLICATE_SUFFIX) - 1;
  const int32_t count = edlm_CountList(list, err);
  if (count < 0) return Naming::Failed;
  // One pass marks the suffix counts taken (each name is base and k suffixes at most once).
  const std::size_t length = std::strlen(base);
  // taken[k] says that the list holds base followed by exactly k suffixes. It grows only as far as
  // the largest k found.
  std::vector<bool> taken;
  for (int32_t i = 0; i < count; ++i) {
    Eklb_Kernel **slot = SlotAt(list, i, err);
    if (!slot) return Naming::Failed;
    const char *held = NameOf(*slot);
    // This compares the beginning only: a longer name that starts with base gets through and is
    // sorted out by what follows base.
    if (std::strncmp(held, base, length) != 0) continue;
    const char *rest = held + length;
    std::size_t k = 0;
    while (std::strncmp(rest, EKLB_DUPLICATE_SUFFIX, kSuffix) == 0) {
      rest += kSuffix;
      ++k;
    }
    // Something other than whole suffixes follows base, so this is an unrelated name and takes no
    // count.
    if (*rest) continue;
    if (taken.size() <= k) taken.resize(k + 1);
    taken[k] = true;
  }
  // Finds the lowest free count. With base and base plus two suffixes in the list, taken is {true,
  // false, true} and the new name gets one suffix. With no match taken is empty, and base is used
  // as it is.
  std::size_t suffixes = 0;
  while (suffixes < taken.size() && taken[suffixes]) ++suffixes;
  // Checked before the name is built. A name over the limit would be refused by eklb_WriteKernel,
  // so the library could be read but not saved again.
  if (length + suffixes * kSuffix > ELEX_MAX_TOKEN_LENGTH) return Naming::TooLong;
  name.reserve(length + suffixes * kSuffix);
  name = base;
  for (std::size_t k = 0; k < suffixes; ++k) name += EKLB_DUPLICATE_SUFFIX;
  return Naming::Made;
}

// ---- The text ----------------------------------------------------------------------------------

// The text inside double quotes as the scanner reads it back: '"' and '\' escaped.
std::string Quoted(const char *text) {
  std::string quoted = "\"";
  for (const char *p = TextOf(text); *p; ++p) {
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  quoted += '"';
  return quoted;
}

// The length is that of the text itself, without the quotes and backslashes that Quoted adds.
bool ReadsBack(const char *text) { return std::strlen(TextOf(text)) <= ELEX_MAX_TOKEN_LENGTH; }

// The grammar, rule n at kRules[n - 1] (the action is called with these numbers). "$5" is the
// action in the middle of rule 6, after the colon, that makes the kernel.
const char *const kRules[] = {
    "inputUnit: kernelList",                                        // 1
    "inputUnit: error",                                             // 2
    "kernelList:",                                                  // 3
    "kernelList: kernelList kernel",                                // 4
    "$5:",                                                          // 5
    "kernel: STRING STRING INTEGER ',' INTEGER ':' $5 values ';'", // 6
    "values: number",                                               // 7
    "values: values ',' number",                                    // 8
    "number: FLOAT",                                                // 9
    "number: INTEGER",                                              // 10
    "number: '-' FLOAT",                                            // 11
    "number: '-' INTEGER",                                          // 12
};

// A pending report ends the parse: the kernels read so far go, the report goes to the parser.
int32_t Fail(Eklb_LocalData &local, Eerr_ErrorReport **err) {
  // The list owns the kernel whose matrix is being filled, so local.matrix points to freed memory
  // after this call and is cleared next.
  eklb_FreeKernelList(&local);
  local.matrix = nullptr;
  // A step may fail with a status alone. This gives the parse a report in that case too, so that
  // it does not end without a cause.
  if (!local.report) lower::Report(&local.report, "eklb_Parse", 1, "Error parsing file");
  Eerr_ErrorReport *older = err ? *err : nullptr;
  // The exchange empties local.report because the chain now owns it. Otherwise LocalDataEnd would
  // delete the same report a second time.
  Eerr_ErrorReport *chain = lower::JoinChains(std::exchange(local.report, nullptr), older);
  if (err)
    *err = chain;
  else
    eerr_DeleteErrorReportEx(&chain);
  return ELEX_FAIL;
}

// Called with the number of the rule just reduced. top[0] is the last symbol of the rule's right
// side and negative indexes reach back from it; value is the rule's own result. The kernels gather
// in the local data rather than in the values, and only rule 1 hands them out through result.
int32_t KernelAction(const Elex_Grammar *, void *data, int32_t rule, Elex_Value *top, Elex_Value *value,
                     void **result, Eerr_ErrorReport **err) {
  auto &local = *static_cast<Eklb_LocalData *>(data);
  // A report can be pending before the first rule: eklb_LocalDataInit leaves one when it could not
  // make the list.
  if (local.report) return Fail(local, err);
  int32_t status = 0;
  switch (rule) {
  case 1:
    *result = std::exchange(local.kernels, nullptr);
    return ELEX_STOP;
  case 2: // a syntax error: no library; the parser's report goes on
    // Clears local.kernels as well as freeing it, so LocalDataEnd finds nothing left to free.
    eklb_FreeKernelList(&local);
    *result = nullptr;
    return ELEX_STOP;
  case 3:
  // A kernel list has no value of its own, as its kernels are already in local.kernels.
  case 4: value->pointer = nullptr; break;
  // Runs once the colon is read, before any value, so that the matrix exists when rules 7 and 8
  // store into it. The stack then ends in STRING STRING INTEGER ',' INTEGER ':', which puts the
  // colon at top[0], columns at top[-1], rows at top[-3], the description at top[-4] and the name
  // at top[-5].
  case 5: {
    // eklb_AddKernel frees both strings, whatever its outcome. Nulling the stack's pointers leaves
    // them a single owner.
    char *name = std::exchange(top[-5].string, nullptr);
    char *description = std::exchange(top[-4].string, nullptr);
    status = eklb_AddKernel(&local, name, description, top[-3].number, top[-1].number);
    break;
  }
  // Here the semicolon is top[0], the values top[-1] and the middle action top[-2], so the row
  // count of the header lies at top[-6].
  case 6: status = eklb_CheckSize(&local, top[-6].number); break;
  case 7:
  // Values are stored as they are reduced, in file order. In both rules the number is the last
  // symbol.
  case 8: status = eklb_AddNumber(&local, top[0].number); break;
  case 11:
  // The sign is a token of its own, so a negative value reaches eklb_AddNumber only after this
  // rule has turned it.
  case 12: value->number = -top[0].number; break;
  default: break; // 9, 10: the number goes on
  }
  // Both signs of failure count: a bad status without a report, and a report left behind by a step
  // that returned 0.
  return status == 0 && !local.report ? ELEX_CONTINUE : Fail(local, err);
}

// Returns null only when the record itself cannot be made. A failure to make its list travels
// inside the record as a pending report.
void *LocalDataMake(void *, Eerr_ErrorReport **) { return eklb_LocalDataInit(); }

// Whatever the parse did not hand on (a list when it stopped short, a report) goes with the data.
void LocalDataEnd(void *data) {
  auto *local = static_cast<Eklb_LocalData *>(data);
  // After a parse that ended in rule 1 the list pointer is null, so the library handed out is not
  // touched here.
  eklb_FreeKernelList(local);
  eerr_DeleteErrorReportEx(&local->report);
  eklb_LocalDataFree(local);
}

const Elex_Grammar kGrammar = {"eklb",        kRules, static_cast<int32_t>(std::size(kRules)), nullptr, 0,
                               KernelAction, LocalDataMake, LocalDataEnd, 200, 1000};

} // namespace

extern "C" {

// ---- Kernels -----------------------------------------------------------------------------------

Eklb_Kernel *eklb_CreateKernel(const char *name, const char *description, int32_t rows, int32_t columns,
                               Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_CreateKernel";
  if (Busy(err)) return nullptr;
  // A matrix passed in must agree with rows and columns and hold doubles from the start of its
  // buffer, since At reads and writes it that way. Without a matrix the sizes go unchecked to
  // egda_BaseDataCreate.
  if (matrix &&
      !(matrix->rows == rows && matrix->columns == columns && taviron::eklb::UsableMatrix(matrix))) {
    lower::Report(err, kReporter, 2, "Invalid matrix");
    return nullptr;
  }
  KernelPtr kernel(static_cast<Eklb_Kernel *>(emsc_HeapMalloc(sizeof(Eklb_Kernel))));
  if (kernel) {
    // The kernel gets its own copies, so the caller keeps both texts.
    kernel->name = estr_Duplicate(TextOf(name));
    kernel->description = estr_Duplicate(TextOf(description));
  }
  if (!kernel || !kernel->name || !kernel->description) {
    lower::Report(err, kReporter, 1, "Error creating kernel");
    return nullptr;
  }
  if (!matrix) {
    lower::CalleeReport inner;
    kernel->matrix = egda_BaseDataCreate(rows, columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
    if (!kernel->matrix) {
      lower::ReportChained(err, inner, kReporter, 3, "Error creating matrix");
      return nullptr;
    }
  } else {
    // The matrix is taken over in the last step, after everything that can fail. On a null return
    // it therefore still belongs to the caller; on success eklb_FreeKernel deletes it with the
    // kernel.
    kernel->matrix = matrix;
  }
  return kernel.release();
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_CopyKernel(const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_CopyKernel";
  if (Busy(err)) return nullptr;
  if (!Usable(kernel)) {
    lower::Report(err, kReporter, 1, "Invalid kernel");
    return nullptr;
  }
  lower::CalleeReport inner;
  lower::MatrixPtr matrix(egda_BaseDataCopy(kernel->matrix, nullptr, &inner));
  if (!matrix) {
    lower::ReportChained(err, inner, kReporter, 2, "Error copying matrix");
    return nullptr;
  }
  // The matrix is lent with get() and released only after success, because eklb_CreateKernel
  // leaves it with its caller when it fails.
  Eklb_Kernel *copy =
      eklb_CreateKernel(kernel->name, kernel->description, matrix->rows, matrix->columns, matrix.get(), &inner);
  if (!copy) {
    lower::ReportChained(err, inner, kReporter, 3, "Error creating new kernel");
    return nullptr;
  }
  (void)matrix.release();
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eklb_FreeKernel(Eklb_Kernel *kernel) try {
  if (!kernel) return;
  emsc_HeapFree(kernel->name);
  emsc_HeapFree(kernel->description);
  // This deletes the matrix even if a caller supplied it to eklb_CreateKernel, so no other owner
  // may remain.
  egda_BaseDataDelete(kernel->matrix, nullptr);
  emsc_HeapFree(kernel);
} TAVIRON_GUARD_QUIET_VOID

void eklb_WriteKernel(FILE *file, const Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_WriteKernel";
  if (Busy(err)) return;
  if (!HasValues(kernel)) {
    lower::Report(err, kReporter, 2, "Invalid kernel");
    return;
  }
  const Egda_BaseData &m = *kernel->matrix;
  // What would not read back is refused before anything is written.
  if (int64_t{m.rows} * m.columns > EKLB_MAX_KERNEL_ELEMENTS) {
    // The product is formed in 64 bits because two int32_t sizes can overflow 32: 65536 x 65536 is
    // 2^32. eklb_AddKernel applies the same limit on reading.
    lower::Report(err, kReporter, 5, "Kernel \"%.40s\" of %d x %d values is larger than %d values", NameOf(kernel),
                  static_cast<int>(m.rows), static_cast<int>(m.columns), EKLB_MAX_KERNEL_ELEMENTS);
    return;
  }
  for (int32_t r = 0; r < m.rows; ++r)
    for (int32_t c = 0; c < m.columns; ++c)
      if (!std::isfinite(At(m, r, c))) {
        // The grammar knows numbers only as FLOAT and INTEGER with an optional minus, which leaves
        // no form for an infinity or a NaN.
        lower::Report(err, kReporter, 3, "Kernel \"%.40s\" holds %g at row %d, column %d", NameOf(kernel), At(m, r, c),
                      static_cast<int>(r), static_cast<int>(c));
        return;
      }
  if (!ReadsBack(kernel->name) || !ReadsBack(kernel->description)) {
    lower::Report(err, kReporter, 4, "Name or description of kernel \"%.40s\" longer than %d characters",
                  NameOf(kernel), ELEX_MAX_TOKEN_LENGTH);
    return;
  }
  auto fail = [&] { lower::Report(err, kReporter, 1, "Write error occurred while writing kernel"); };
  // A 2 x 2 kernel comes out as the quoted name, the quoted description, the line "2, 2 :" and one
  // line for each row, all but the name indented by a tab. This is the order of rule 6.
  if (efio_Fprintf(file, "%s\n", Quoted(kernel->name).c_str()) < 0 ||
      efio_Fprintf(file, "\t%s\n", Quoted(kernel->description).c_str()) < 0 ||
      efio_Fprintf(file, "\t%d, %d :\n", static_cast<int>(m.rows), static_cast<int>(m.columns)) < 0)
    return fail();
  std::string row;
  for (int32_t r = 0; r < m.rows; ++r) {
    row = "\t";
    for (int32_t c = 0; c < m.columns; ++c) {
      // Seventeen significant digits identify any double exactly, so a value survives being
      // written and read: 0.1 is written as 0.10000000000000001.
      row += lower::CNumber(At(m, r, c), std::chars_format::general, 17);
      // Rows are not marked in the grammar, so a comma also ends each row but the last. In a 2 x 2
      // kernel only the value at row 1, column 1 gets the semicolon.
      row += r == m.rows - 1 && c == m.columns - 1 ? "; " : ", ";
    }
    if (efio_Fprintf(file, "%s\n", row.c_str()) < 0) return fail();
  }
} TAVIRON_GUARD_VOID(err)

// ---- The parser --------------------------------------------------------------------------------

Eklb_LocalData *eklb_LocalDataInit(void) try {
  lower::HeapPtr<Eklb_LocalData> local(static_cast<Eklb_LocalData *>(emsc_HeapMalloc(sizeof(Eklb_LocalData))));
  if (!local) return nullptr;
  lower::CalleeReport inner;
  local->kernels = edlm_InitList(static_cast<int32_t>(sizeof(Eklb_Kernel *)), 64, &inner);
  // The record is returned even without its list, so that the cause is not lost: KernelAction
  // finds the report at the first rule and passes it to the parser.
  if (!local->kernels) lower::ReportChained(&local->report, inner, "eklb_LocalDataInit", 1, "Error creating kernel list");
  return local.release();
} TAVIRON_GUARD_QUIET(nullptr)

void eklb_LocalDataFree(Eklb_LocalData *localData) try { emsc_HeapFree(localData); } TAVIRON_GUARD_QUIET_VOID

int32_t eklb_AddKernel(Eklb_LocalData *localData, char *name, char *description, double rows, double columns) try {
  constexpr const char *kReporter = "eklb_AddKernel";
  // Both strings are owned from the first line, ahead of any check, so every return below frees
  // them.
  lower::Owned<char, emsc_HeapFree> heldName(name), heldDescription(description);
  if (!localData || localData->report) return -1;
  Eerr_ErrorReport **pending = &localData->report;
  constexpr double kMost = EKLB_MAX_KERNEL_ELEMENTS;
  // Written as a negated condition so that a NaN, for which each comparison is false, is refused.
  // The separate bounds keep the later casts to int32_t in range. The product uses truncated sizes
  // because the casts truncate: 2.9 x 3.9 counts as 2 x 3, which is 6 values.
  if (!(rows >= 0 && columns >= 0 && rows <= kMost && columns <= kMost && std::trunc(rows) * std::trunc(columns) <= kMost)) {
    lower::Report(pending, kReporter, 2, "Kernel \"%.40s\" of %.17g x %.17g values is larger than %d values",
                  TextOf(name), rows, columns, EKLB_MAX_KERNEL_ELEMENTS);
    return -1;
  }
  lower::CalleeReport inner;
  std::string unique;
  const Naming naming = UniqueName(localData->kernels, TextOf(name), unique, &inner);
  if (naming == Naming::Failed) {
    lower::ReportChained(pending, inner, kReporter, 1, "Error adding kernel to kernel list");
    return -1;
  }
  if (naming == Naming::TooLong) {
    lower::Report(pending, kReporter, 3, "Kernel \"%.40s\" and its duplicates: a name longer than %d characters",
                  TextOf(name), ELEX_MAX_TOKEN_LENGTH);
    return -1;
  }
  KernelPtr kernel(eklb_CreateKernel(unique.c_str(), description, static_cast<int32_t>(rows),
                                     static_cast<int32_t>(columns), nullptr, &inner));
  Eklb_Kernel *added = kernel.get();
  // The list stores the pointer, so it is given the address of one. If adding fails, the KernelPtr
  // still owns the kernel and frees it.
  if (!kernel || edlm_Add(localData->kernels, &added, &inner) < 0) {
    lower::ReportChained(pending, inner, kReporter, 1, "Error adding kernel to kernel list");
    return -1;
  }
  // The list owns the kernel from here on. local.matrix only borrows its matrix, and the position
  // starts at the first element for the values that follow.
  localData->matrix = kernel.release()->matrix;
  localData->row = 0;
  localData->column = 0;
  return 0;
} TAVIRON_GUARD(localData ? &localData->report : nullptr, -1)

int32_t eklb_AddNumber(Eklb_LocalData *localData, double value) try {
  constexpr const char *kReporter = "eklb_AddNumber";
  if (!localData || localData->report) return -1;
  // Values are stored as doubles: a matrix of other elements would be written past its end.
  if (!taviron::eklb::UsableMatrix(localData->matrix)) {
    lower::Report(&localData->report, kReporter, 1, "Error in matrix");
    return -1;
  }
  const Egda_BaseData &m = *localData->matrix;
  // References, so that the steps below move the position kept in the local data from one call to
  // the next.
  int32_t &row = localData->row, &column = localData->column;
  // Stops a kernel with too many values, and the first value of one declared with no rows or no
  // columns, before anything is stored.
  if (row < 0 || row >= m.rows || column < 0 || column >= m.columns) {
    lower::Report(&localData->report, kReporter, 2, "Size mismatch in matrix");
    return -1;
  }
  At(m, row, column) = value;
  // Goes row by row. In a 2 x 3 matrix the third value moves the position to row 1, column 0, and
  // the sixth to row 2, column 0; a seventh is then refused above.
  if (++column == m.columns) {
    column = 0;
    ++row;
  }
  return 0;
} TAVIRON_GUARD(localData ? &localData->report : nullptr, -1)

int32_t eklb_CheckSize(Eklb_LocalData *localData, double rows) try {
  if (!localData || localData->report) return -1;
  // A full matrix leaves the position at column 0 of the row after the last. For 2 x 3, five
  // values leave row 1, column 2, and three leave row 1, column 0; both are refused. The row count
  // is truncated as it was when the matrix was made.
  if (localData->column != 0 || localData->row != std::trunc(rows)) {
    lower::Report(&localData->report, "eklb_CheckSize", 1, "Size mismatch on matrix");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(localData ? &localData->report : nullptr, -1)

Edlm_List *eklb_Parse(int32_t sourceFlag, const char *file, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_Parse";
  lower::Clear(err);
  if (sourceFlag != EKLB_SOURCE_FILE && sourceFlag != EKLB_SOURCE_TEXT) {
    lower::Report(err, kReporter, 2, "Invalid source flag %d", static_cast<int>(sourceFlag));
    return nullptr;
  }
  const bool text = sourceFlag == EKLB_SOURCE_TEXT;
  lower::CalleeReport inner;
  // The source goes in as text or as a file name, with null in the other place.
  auto *library = static_cast<Edlm_List *>(elex_Parse(&kGrammar, nullptr, emsc_AddressOf_elex_Scanner(),
                                                      text ? file : nullptr, text ? nullptr : file, nullptr, 0, &inner));
  // A list that comes with a report is not trusted as complete: its kernels are freed and the
  // caller gets null.
  if (!library || inner) {
    FreeKernels(library);
    lower::ReportChained(err, inner, kReporter, 1, "Error parsing file");
    return nullptr;
  }
  return library;
} TAVIRON_GUARD(err, nullptr)

// ---- Libraries ---------------------------------------------------------------------------------

Edlm_List *eklb_OpenKernelLibrary(const char *file, Eerr_ErrorReport **err) try {
  if (Busy(err)) return nullptr;
  lower::CalleeReport inner;
  Edlm_List *library = eklb_Parse(EKLB_SOURCE_FILE, file, &inner);
  if (!library) lower::ReportChained(err, inner, "eklb_OpenKernelLibrary", 1, "Error parsing kernel library file");
  return library;
} TAVIRON_GUARD(err, nullptr)

Edlm_List *eklb_CreateKernelLibrary(const char *file, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_CreateKernelLibrary";
  if (Busy(err)) return nullptr;
  lower::CalleeReport inner;
  // An early answer for the common case. A failure of this look is dropped below, since opening
  // the file decides.
  if (file && efio_FileExists(file, &inner) == 1) {
    lower::Report(err, kReporter, 1, "File already exists");
    return nullptr;
  }
  inner.Drop();
  // Made only when absent: a file that appeared meanwhile is never emptied.
  errno = 0;
  // "x" makes the opening fail if the file exists, so no gap remains between looking and creating.
  FILE *made = file ? std::fopen(file, "wx") : nullptr;
  if (!made) {
    // errno was set to 0 above, so a null `file`, for which nothing is opened, does not pass for
    // an existing file.
    if (errno == EEXIST)
      lower::Report(err, kReporter, 1, "File already exists");
    else
      lower::Report(err, kReporter, 2, "Error creating file");
    return nullptr;
  }
  // The file made here goes again when no library comes of it: a later create may make it.
  if (efio_Close(made, &inner) != 0) {
    efio_FileUnlink(file, nullptr);
    lower::ReportChained(err, inner, kReporter, 2, "Error closing file");
    return nullptr;
  }
  // The new file is empty, which the grammar accepts: rule 3 and then rule 1 give a list without
  // kernels.
  Edlm_List *library = eklb_Parse(EKLB_SOURCE_FILE, file, &inner);
  if (!library) {
    efio_FileUnlink(file, nullptr);
    lower::ReportChained(err, inner, kReporter, 1, "Error parsing kernel library file");
  }
  return library;
} TAVIRON_GUARD(err, nullptr)

void eklb_SaveKernelLibrary(Edlm_List *library, const char *file, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_SaveKernelLibrary";
  if (Busy(err)) return;
  if (!file || !*file) {
    lower::Report(err, kReporter, 1, "Error opening output kernel library");
    return;
  }
  // The library goes to a new file beside the old one, which it replaces once complete.
  const std::string path = file;
  const std::size_t slash = path.rfind('/');
  // The temporary file must lie in the target's directory so that the final renaming stays within
  // one file system. "lib/k" gives directory "lib" and prefix ".k", "/k" gives "/" and ".k", and
  // "k" gives "." and ".k".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = "." + path.substr(slash == std::string::npos ? 0 : slash + 1);
  lower::CalleeReport inner;
  lower::HeapPtr<char> temporary(efio_TempName(directory.c_str(), prefix.c_str(), &inner));
  FILE *out = temporary ? efio_Open(temporary.get(), "w", &inner) : nullptr;
  if (!out) {
    lower::ReportChained(err, inner, kReporter, 1, "Error opening output kernel library");
    return;
  }
  // Common end for each failure once the temporary file exists: close it if still open, remove it,
  // then report. The old library stays as it was.
  auto failed = [&](int32_t code, const char *message) {
    if (out) efio_Close(out, nullptr);
    efio_FileUnlink(temporary.get(), nullptr);
    lower::ReportChained(err, inner, kReporter, code, "%s", message);
  };
  const int32_t count = edlm_CountList(library, &inner);
  if (count < 0) return failed(2, "Error in kernel list");
  for (int32_t i = 0; i < count; ++i) {
    Eklb_Kernel **slot = SlotAt(library, i, &inner);
    if (!slot) return failed(3, "Error in kernel list");
    eklb_WriteKernel(out, *slot, &inner);
    // eklb_WriteKernel returns nothing, so its report is the only sign of failure.
    if (inner) return failed(4, "Error saving kernel in file");
  }
  // `out` is nulled before the result is known, so that failed() does not close the file again.
  // The result matters because buffered output may fail to reach the disk only at this point.
  const int32_t closed = efio_Close(std::exchange(out, nullptr), &inner);
  if (closed != 0) return failed(5, "Error closing kernel library file");
  // The new file takes the permissions of the one it replaces: a library kept from others stays
  // so, one shared with a group stays writable by it.
  int32_t mode = 0;
  if (efio_Stat(file, &mode, nullptr, nullptr, nullptr, nullptr, nullptr) == 0 &&
      efio_Chmod(temporary.get(), mode & 0777, &inner) != 0)
    return failed(7, "Error keeping the kernel library file's permissions");
  // The old library is replaced only here, after every kernel is written and the file closed. If
  // efio_Stat failed, as it does when there is no old file, the new one keeps the permissions it
  // was created with.
  if (efio_FileNameChange(temporary.get(), file, 0, &inner) != 0) return failed(6, "Error replacing kernel library file");
  try {
    lower::RemoveStaleTemporaries(path); // left by writers that were killed; the save is done
  } catch (...) {
  }
} TAVIRON_GUARD_VOID(err)

void eklb_CloseKernelLibrary(Edlm_List *library) try { FreeKernels(library); } TAVIRON_GUARD_QUIET_VOID

void eklb_FreeKernelList(void *holder) try {
  if (!holder) return;
  // Reads the holder as the address of a list pointer, so a record passed here, such as
  // Eklb_LocalData, must have its list as first member. The pointer is nulled, which makes a
  // second call harmless.
  FreeKernels(std::exchange(*static_cast<Edlm_List **>(holder), nullptr));
} TAVIRON_GUARD_QUIET_VOID

Estr_StringList *eklb_GetKernelNames(Edlm_List *library, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_GetKernelNames";
  if (Busy(err)) return nullptr;
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(library, &inner);
  if (count < 0) {
    lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
    return nullptr;
  }
  lower::StringListPtr names(estr_StringListCreate(count, &inner));
  if (!names) {
    lower::ReportChained(err, inner, kReporter, 2, "Error creating name list");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    Eklb_Kernel **slot = SlotAt(library, i, &inner);
    if (!slot) {
      lower::ReportChained(err, inner, kReporter, 3, "Error in kernel list");
      return nullptr;
    }
    // Copies, so the names outlive the library. On an early return `names` frees the list made so
    // far.
    names->strings[i] = estr_Duplicate(NameOf(*slot));
    if (!names->strings[i]) {
      lower::Report(err, kReporter, 2, "Error creating name list");
      return nullptr;
    }
  }
  return names.release();
} TAVIRON_GUARD(err, nullptr)

Eklb_Kernel *eklb_GetKernel(Edlm_List *library, const char *name, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_GetKernel";
  if (Busy(err)) return nullptr;
  lower::CalleeReport inner;
  const int32_t index = IndexOfNamedKernel(library, name, &inner);
  // Must come before the test for a negative index, which would turn a failing list into "Kernel
  // not found".
  if (index == -2) {
    lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
    return nullptr;
  }
  if (index < 0) {
    lower::Report(err, kReporter, 3, "Kernel not found");
    return nullptr;
  }
  Eklb_Kernel **slot = SlotAt(library, index, &inner);
  if (!slot) {
    lower::ReportChained(err, inner, kReporter, 2, "Error in kernel list");
    return nullptr;
  }
  // The library still owns this kernel. The pointer holds until the kernel is deleted or replaced
  // or the library closed, and the caller must not free it.
  return *slot;
} TAVIRON_GUARD(err, nullptr)

int32_t eklb_AddKernelToLibrary(Edlm_List *library, Eklb_Kernel *kernel, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_AddKernelToLibrary";
  if (Busy(err)) return 0;
  // What the library takes, its save can write.
  if (!HasValues(kernel)) {
    lower::Report(err, kReporter, 3, "Invalid kernel");
    return 0;
  }
  lower::CalleeReport inner;
  const int32_t index = IndexOfNamedKernel(library, kernel->name, &inner);
  if (index == -2) {
    lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
    return 0;
  }
  // A name already taken gives 0 without a report, which is how a caller tells it from an error.
  // In both cases the kernel stays with the caller.
  if (index >= 0) return 0;
  if (edlm_Add(library, &kernel, &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error adding kernel to list");
    return 0;
  }
  // Only with this result does the library own the kernel.
  return 1;
} TAVIRON_GUARD(err, 0)

void eklb_DeleteKernelFromLibrary(Edlm_List *library, const char *name, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_DeleteKernelFromLibrary";
  if (Busy(err)) return;
  lower::CalleeReport inner;
  const int32_t index = IndexOfNamedKernel(library, name, &inner);
  if (index == -2) return lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
  if (index < 0) return lower::Report(err, kReporter, 4, "Kernel not found");
  Eklb_Kernel **slot = SlotAt(library, index, &inner);
  if (!slot) return lower::ReportChained(err, inner, kReporter, 2, "Error in kernel list");
  // The pointer is read first because the slot belongs to the list and goes with the element. The
  // kernel is freed only once the list has let go of it, so a failed deletion leaves the library
  // whole.
  Eklb_Kernel *kernel = *slot;
  if (!edlm_Delete(library, index, &inner)) return lower::ReportChained(err, inner, kReporter, 3, "Error in kernel list");
  eklb_FreeKernel(kernel);
} TAVIRON_GUARD_VOID(err)

int32_t eklb_ReplaceKernelInLibrary(Edlm_List *library, const char *name, Eklb_Kernel *kernel,
                                    Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eklb_ReplaceKernelInLibrary";
  if (Busy(err)) return 0;
  if (!HasValues(kernel)) {
    lower::Report(err, kReporter, 5, "Invalid kernel");
    return 0;
  }
  lower::CalleeReport inner;
  const int32_t index = IndexOfNamedKernel(library, name, &inner);
  if (index == -2) {
    lower::ReportChained(err, inner, kReporter, 1, "Error in kernel list");
    return 0;
  }
  if (index < 0) {
    lower::Report(err, kReporter, 2, "Kernel not found");
    return 0;
  }
  // The new kernel may bring another name, which must not belong to a second kernel. Replacing "a"
  // with a kernel named "b" while the library holds a "b" returns 0 without a report, and nothing
  // changes.
  if (std::strcmp(NameOf(kernel), TextOf(name)) != 0) {
    const int32_t other = IndexOfNamedKernel(library, kernel->name, &inner);
    if (other == -2) {
      lower::ReportChained(err, inner, kReporter, 3, "Error in kernel list");
      return 0;
    }
    if (other >= 0) return 0;
  }
  Eklb_Kernel **slot = SlotAt(library, index, &inner);
  if (!slot) {
    lower::ReportChained(err, inner, kReporter, 4, "Error in kernel list");
    return 0;
  }
  // The new kernel takes the old one's place in the order and the old one is freed. When the
  // caller passes the very kernel the slot holds, freeing it would leave the library with a dead
  // pointer, so nothing is done.
  if (*slot != kernel) eklb_FreeKernel(std::exchange(*slot, kernel));
  return 1;
} TAVIRON_GUARD(err, 0)

} // extern "C"
