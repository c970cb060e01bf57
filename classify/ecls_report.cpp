// Error-matrix reports: a matrix of class counts laid out for a fixed-width terminal, in pages of at
// most four data columns with row and column totals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ecls.h"
#include "efio.h"
#include "internal.h"
#include "printf_format.h"

namespace lower = taviron::lower;

namespace {

constexpr int32_t kPageColumns = 4;

// The matrix as the report reads it: value (row, column), the labels and the totals.
struct Matrix {
  int32_t rows = 0, columns = 0;
  double **arrays = nullptr;
  bool byRows = true; // arrays[r][c], else arrays[c][r]
  const Estr_StringList *rowNames = nullptr, *columnNames = nullptr;
  bool percentages = false;
  std::vector<long> rowTotals, columnTotals;
  long grand = 0;

  double Value(int32_t r, int32_t c) const { return byRows ? arrays[r][c] : arrays[c][r]; }
};

std::string Label(const Estr_StringList *names, int32_t index) {
  if (names && names->strings[index]) return std::string(names->strings[index]).substr(0, 10);
  return index == 0 ? std::string("Background") : lower::Format("Class %d", index);
}

// Prints the report; false when a flush fails (the caller reports `code`, or `endCode` at the end).
bool PrintMatrix(FILE *stream, const Matrix &m, const char *format, const char *reporter, int32_t code,
                 int32_t endCode, const char *endMessage, Eerr_ErrorReport **err) {
  efio_Fprintf(stream, "\nERROR MATRIX\n");
  efio_Fprintf(stream, "-------------\n\n");
  for (int32_t c0 = 0; c0 < m.columns; c0 += kPageColumns) {
    const int32_t width = std::min(kPageColumns, m.columns - c0);
    const bool last = m.columns - c0 <= kPageColumns;
    efio_Fprintf(stream, "\t\t\t\tReference Data\n");
    efio_Fprintf(stream, "\t\t\t\t--------------\n");
    efio_Fprintf(stream, "Classified\n");
    efio_Fprintf(stream, "%10s\t%10s\t", "Data", Label(m.columnNames, c0).c_str());
    for (int32_t c = c0 + 1; c < c0 + width; ++c)
      efio_Fprintf(stream, "%10s\t", Label(m.columnNames, c).c_str());
    if (last)
      efio_Fprintf(stream, "%10s\n", "Row Total");
    else
      efio_Fprintf(stream, "\n");
    const int32_t rules = last ? m.columns - c0 + 2 : 5;
    for (int32_t i = 0; i < rules; ++i) efio_Fprintf(stream, "%10s\t", "----------");
    efio_Fprintf(stream, "\n");
    for (int32_t r = 0; r < m.rows; ++r) {
      efio_Fprintf(stream, "%10s\t", Label(m.rowNames, r).c_str());
      for (int32_t c = c0; c < c0 + width; ++c) {
        double value = m.Value(r, c);
        // A column without pixels shows 0 per cent.
        if (m.percentages)
          value = m.columnTotals[c] ? value / static_cast<double>(m.columnTotals[c]) * 100.0 : 0.0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        efio_Fprintf(stream, format, value);
#pragma GCC diagnostic pop
      }
      if (last)
        efio_Fprintf(stream, "%10ld\n", m.rowTotals[r]);
      else
        efio_Fprintf(stream, "\n");
      if (efio_Flush(stream, nullptr)) {
        lower::Report(err, reporter, code, "Cannot write to report file");
        return false;
      }
    }
    efio_Fprintf(stream, "\n%10s\t", "Column Total");
    for (int32_t c = c0; c < c0 + width; ++c) efio_Fprintf(stream, "%10ld\t", m.columnTotals[c]);
    if (last) efio_Fprintf(stream, "%10ld", m.grand);
    efio_Fprintf(stream, "\n\n");
  }
  efio_Fprintf(stream, "\n\t\t----- End of Error Matrix -----\n\n");
  if (efio_Flush(stream, nullptr)) {
    lower::Report(err, reporter, endCode, "%s", endMessage);
    return false;
  }
  return true;
}

// A value as it counts in the totals: truncated toward zero; one that is not a number counts 0,
// one beyond the largest count kept whole (2^53) counts as that.
long Counted(double value) {
  constexpr double kLargest = 9007199254740992.0;
  return std::isnan(value) ? 0 : static_cast<long>(std::trunc(std::clamp(value, -kLargest, kLargest)));
}

// A total that stops at the ends of its range rather than wrap.
void Add(long &total, long value) {
  if (__builtin_add_overflow(total, value, &total))
    total = value > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
}

// Whether every one of the count arrays is given.
bool AllGiven(double *const *arrays, int32_t count) {
  return arrays && std::all_of(arrays, arrays + count, [](const double *a) { return a != nullptr; });
}

// The totals, each value truncated toward zero before it is added.
void Total(Matrix &m) {
  m.rowTotals.assign(static_cast<std::size_t>(m.rows), 0);
  m.columnTotals.assign(static_cast<std::size_t>(m.columns), 0);
  for (int32_t r = 0; r < m.rows; ++r)
    for (int32_t c = 0; c < m.columns; ++c) {
      const long v = Counted(m.Value(r, c));
      Add(m.rowTotals[r], v);
      Add(m.columnTotals[c], v);
    }
  for (long t : m.rowTotals) Add(m.grand, t);
}

} // namespace

extern "C" {

Eerr_ErrorReport *ecls_PrintErrorMatrix(FILE *stream, double **rows, int32_t n, const Estr_StringList *names,
                                        const char *format, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stream) {
    lower::Report(err, __func__, 1, "Invalid file specified");
  } else if (n < 1 || !AllGiven(rows, n)) {
    lower::Report(err, __func__, 2, "Invalid matrix specified");
  } else if (names && names->count != n) {
    lower::Report(err, __func__, 3, "String list count does not match size");
  } else if (format && lower::DoubleConversions(format) != 1) {
    lower::Report(err, __func__, 4, "Invalid format specified: %.200s", format);
  } else {
    Matrix m;
    m.rows = m.columns = n;
    m.arrays = rows;
    m.rowNames = m.columnNames = names;
    Total(m);
    PrintMatrix(stream, m, format ? format : "%10g\t", __func__, 6, 7, "Canot write to report file", err);
  }
  return err ? *err : nullptr;
}
TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *ecls_PrintRectMatrix(FILE *stream, double **columns, int32_t n, int32_t m,
                                       const Estr_StringList *rowNames, const Estr_StringList *columnNames,
                                       int32_t percentages, const char *format, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stream) {
    lower::Report(err, __func__, 1, "Invalid file specified");
  } else if (n < 1 || m < 1 || !AllGiven(columns, m)) {
    lower::Report(err, __func__, 2, "Invalid matrix specified");
  } else if (rowNames && rowNames->count != n) {
    lower::Report(err, __func__, 3, "String list count does not match size for rows");
  } else if (columnNames && columnNames->count != m) {
    lower::Report(err, __func__, 4, "String list count does not match size for columns");
  } else if (format && lower::DoubleConversions(format) != 1) {
    lower::Report(err, __func__, 5, "Invalid format specified: %.200s", format);
  } else {
    Matrix matrix;
    matrix.rows = n;
    matrix.columns = m;
    matrix.arrays = columns;
    matrix.byRows = false;
    matrix.rowNames = rowNames;
    matrix.columnNames = columnNames;
    matrix.percentages = percentages != 0;
    Total(matrix);
    PrintMatrix(stream, matrix, format ? format : "%10g\t", __func__, 7, 8, "Cannot write to report file",
                err);
  }
  return err ? *err : nullptr;
}
TAVIRON_GUARD(err, err ? *err : nullptr)

} // extern "C"
