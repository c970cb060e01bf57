// Typed matrices.
#include "egda.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "egda_pixel.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "keywords.h"

namespace lower = taviron::lower;

namespace {

// Keeps every later size and pitch calculation within int32_t. A 50000 x 50000 matrix of one-byte
// elements has small pitches but needs 2500000000 bytes and is refused. An unknown pixel type has
// size 0 and fails before its size is used.
bool ValidShape(int32_t rows, int32_t columns, int32_t pixelType, int32_t objectType) {
  if (rows < 0 || columns < 0) return false;
  if (egda_PixelTypeSize(pixelType) == 0) return false;
  if (objectType < EGDA_SCALAR || objectType > EGDA_RASTER) return false;
  // The whole buffer and each pitch (a row or a column of it) must fit 32 bits, also when the
  // other side is 0. (The pitches first: with them in range the buffer's size has no overflow.)
  const int64_t size = egda_PixelTypeSize(pixelType), limit = std::numeric_limits<int32_t>::max();
  return int64_t{rows} * size <= limit && int64_t{columns} * size <= limit &&
         int64_t{rows} * columns * size <= limit;
}

// Pitch of a compact buffer of this shape.
int32_t CompactPitch(int32_t rows, int32_t columns, int32_t size, int32_t objectType) {
  // The pitch is the length of one stored line: a column for tables and matrices, a row for the
  // other types. With 3 rows and 5 columns of 8 bytes that is 24 for a matrix and 40 for a raster.
  const bool columnMajor = objectType == EGDA_TABLE || objectType == EGDA_MATRIX;
  return (columnMajor ? rows : columns) * size;
}

} // namespace

namespace taviron::lower {

// Walks the slots line by line at the matrix's own pitch, so gaps between lines are not taken for
// pointers. It does not look at ownsData: callers must make sure that the strings belong to the
// matrix, and must call it while the shape and data fields still describe the buffer.
void FreeStrings(Egda_BaseData *m) {
  if (m->pixelType != EGDA_TYPE_STRING || !m->data) return;
  const bool columnMajor = lower::IsColumnMajor(*m);
  const int32_t majors = columnMajor ? m->columns : m->rows;
  const int32_t minors = columnMajor ? m->rows : m->columns;
  for (int32_t i = 0; i < majors; ++i)
    for (int32_t j = 0; j < minors; ++j) {
      char **slot = reinterpret_cast<char **>(m->data + std::ptrdiff_t{i} * m->pitch + std::ptrdiff_t{j} * m->elementSize);
      emsc_HeapFreeEx(slot);
    }
}

// Empties the record but does not free it. Strings go before the buffer that holds their pointers.
// Borrowed data is left alone, and zeroing the record drops the reference to it.
void FreeContents(Egda_BaseData *m) {
  if (m->ownsData && m->data) {
    FreeStrings(m);
    emsc_HeapFree(m->data);
  }
  std::memset(static_cast<void *>(m), 0, sizeof *m);
}

} // namespace taviron::lower

using taviron::lower::FreeStrings;

namespace {

// A copy of a matrix into a destination (new when null), with everything it needs made: what
// CommitCopy then does cannot fail, so several copies can be made whole or not at all.
struct PreparedCopy {
  Egda_BaseData *target = nullptr; // the destination, or the new record (made)
  // Set only when there was no destination; DropCopy then frees the record, while a caller's own
  // destination is never freed.
  Egda_BaseData *made = nullptr;
  uint8_t *buffer = nullptr;
  // True when buffer was allocated for this copy. It tells DropCopy to free it and CommitCopy to
  // release the target's old buffer.
  bool newBuffer = false;
  int32_t targetPitch = 0;
  std::vector<char *> strings; // the source's strings duplicated, in storage order
};

// Gives back what a prepared copy made; the destination is as it was.
void DropCopy(PreparedCopy &copy) {
  // Strings that were null in the source are null here too. Resetting the whole record at the end
  // keeps a second drop from freeing the same memory again.
  for (char *text : copy.strings) emsc_HeapFree(text);
  copy.strings.clear();
  if (copy.newBuffer) emsc_HeapFree(copy.buffer);
  emsc_HeapFree(copy.made);
  copy = PreparedCopy{};
}

// Checks that source can be copied into destination and makes what the copy needs. False with a
// report (nothing made, the destination as it was).
bool PrepareCopy(const Egda_BaseData &sourceMatrix, Egda_BaseData *destination, PreparedCopy &copy,
                 Eerr_ErrorReport **err) {
  // First decides where the data will go: into the destination's buffer when it fits or is
  // borrowed, otherwise into a new one. Then it makes the record if there is none, and last the
  // strings. No field of the destination changes on any path, which is what lets
  // egda_BaseDataStackCopy prepare all layers before it commits one.
  const Egda_BaseData *source = &sourceMatrix;
  const int32_t size = source->elementSize;
  const int32_t pitch = CompactPitch(source->rows, source->columns, size, source->objectType);
  const std::size_t bytes = static_cast<std::size_t>(source->rows) * static_cast<std::size_t>(source->columns) * static_cast<std::size_t>(size);

  Egda_BaseData *target = destination;
  uint8_t *buffer = nullptr;
  // An owned buffer is used again only when size, order and pitch all match. A string destination
  // is excluded because its old strings must be freed, and CommitCopy does that only when it
  // replaces the buffer.
  const bool reuse = target && target->ownsData && target->elementSize == size &&
                     target->rows == source->rows && target->columns == source->columns &&
                     lower::IsColumnMajor(*target) == lower::IsColumnMajor(*source) &&
                     target->pitch == pitch && target->pixelType != EGDA_TYPE_STRING;
  // A borrowed buffer cannot be replaced, so it must be large enough. Only the byte count matters
  // for a compact one: 4 x 4 elements can take 8 x 2 of the same size.
  if (target && !target->ownsData && int64_t{target->rows} * target->columns * target->elementSize < int64_t(bytes)) {
    lower::Report(err, "egda_BaseDataCopy", 2, "Destination matrix borrows a buffer that is too small");
    return false;
  }
  // A destination that borrows a window of another buffer (a view) holds its rows (columns) at
  // that buffer's pitch, with the buffer's other elements between them: the copy goes into the
  // window as it lies, so only a copy of the window's own shape fits there.
  const bool window = target && !target->ownsData &&
                      target->pitch != CompactPitch(target->rows, target->columns, target->elementSize, target->objectType);
  if (window && (target->rows != source->rows || target->columns != source->columns || target->elementSize != size ||
                 lower::IsColumnMajor(*target) != lower::IsColumnMajor(*source))) {
    lower::Report(err, "egda_BaseDataCopy", 2, "Destination matrix borrows a window of another shape");
    return false;
  }
  // A window keeps the pitch of the buffer it lies in, so that the elements between its lines are
  // not overwritten. Everything else is written compactly.
  const int32_t targetPitch = window ? target->pitch : pitch;
  if (reuse || (target && !target->ownsData)) {
    buffer = target->data;
  } else {
    // An empty matrix still gets one byte, so null can only mean that the allocation failed.
    buffer = static_cast<uint8_t *>(emsc_HeapMalloc(bytes ? bytes : 1));
    if (!buffer) {
      lower::Report(err, "egda_BaseDataCopy", 3, "Error allocating matrix data");
      return false;
    }
  }
  // A borrowed or reused destination has its own data pointer in buffer, so only a fresh
  // allocation makes this true.
  const bool newBuffer = !target || buffer != target->data;
  Egda_BaseData *made = nullptr;
  if (!target) {
    made = target = static_cast<Egda_BaseData *>(emsc_HeapMalloc(sizeof(Egda_BaseData)));
    if (!target) {
      emsc_HeapFree(buffer);
      lower::Report(err, "egda_BaseDataCopy", 4, "Error allocating matrix");
      return false;
    }
  }
  copy.target = target;
  copy.made = made;
  copy.buffer = buffer;
  copy.newBuffer = newBuffer;
  copy.targetPitch = targetPitch;

  // Rows and columns count the whole buffer (a border included); walk it from the data start.
  const bool columnMajor = lower::IsColumnMajor(*source);
  const int32_t majors = columnMajor ? source->columns : source->rows;
  const int32_t minors = columnMajor ? source->rows : source->columns;
  // The strings of a string matrix are copied, in storage order, before the destination changes,
  // so that a copy that runs out of memory leaves it as it was.
  if (source->pixelType == EGDA_TYPE_STRING) {
    bool copied = true;
    try {
      // Room for all strings is taken first, so the push_back below cannot throw and lose a
      // duplicate that is not yet in the list.
      copy.strings.reserve(bytes / sizeof(char *));
      for (int32_t i = 0; copied && i < majors; ++i)
        for (int32_t j = 0; copied && j < minors; ++j) {
          const char *text;
          std::memcpy(&text, source->data + std::ptrdiff_t{i} * source->pitch + std::ptrdiff_t{j} * size, sizeof text);
          char *duplicate = text ? estr_Duplicate(text) : nullptr;
          // A null string is copied as null and is no failure; only a null duplicate of real text
          // is.
          copied = !text || duplicate;
          if (copied) copy.strings.push_back(duplicate);
        }
    } catch (const std::bad_alloc &) {
      copied = false;
    }
    if (!copied) {
      DropCopy(copy);
      lower::Report(err, "egda_BaseDataCopy", 5, "Error copying strings");
      return false;
    }
  }
  return true;
}

// Writes a prepared copy into its target and returns it.
Egda_BaseData *CommitCopy(const Egda_BaseData &sourceMatrix, PreparedCopy &copy) noexcept {
  // Allocates nothing, so it can be noexcept. It needs a copy from a successful PrepareCopy with
  // the same source, since sizes and strings are taken from both.
  const Egda_BaseData *source = &sourceMatrix;
  Egda_BaseData *target = copy.target;
  uint8_t *buffer = copy.buffer;
  const int32_t size = source->elementSize, targetPitch = copy.targetPitch;
  if (copy.made) {
    target->ownsData = 1;
  } else if (copy.newBuffer) {
    FreeStrings(target);
    emsc_HeapFree(target->data);
    target->ownsData = 1;
  }

  const bool columnMajor = lower::IsColumnMajor(*source);
  const int32_t majors = columnMajor ? source->columns : source->rows;
  const int32_t minors = columnMajor ? source->rows : source->columns;
  const int32_t minorBytes = minors * size;
  for (int32_t i = 0; i < majors; ++i) {
    uint8_t *line = buffer + std::ptrdiff_t{i} * targetPitch;
    std::memmove(line, source->data + std::ptrdiff_t{i} * source->pitch, static_cast<std::size_t>(minorBytes));
    // The line now holds the source's own pointers. They are replaced with the duplicates, so that
    // the two matrices do not free the same strings. The list has one entry per element in storage
    // order, so line i starts at i * minors.
    if (!copy.strings.empty())
      std::memcpy(line, copy.strings.data() + std::ptrdiff_t{i} * minors, static_cast<std::size_t>(minors) * sizeof(char *));
  }

  // Keep the origin at the same element of the buffer.
  const std::ptrdiff_t offset = source->origin - source->data;
  const std::ptrdiff_t majorOffset = source->pitch ? offset / source->pitch : 0;
  const std::ptrdiff_t minorOffset = source->pitch ? offset % source->pitch : offset;

  target->rows = source->rows;
  target->columns = source->columns;
  target->pixelType = source->pixelType;
  target->objectType = source->objectType;
  target->elementSize = size;
  target->count = source->rows * source->columns;
  target->pitch = targetPitch;
  target->data = buffer;
  target->origin = buffer + majorOffset * targetPitch + minorOffset;
  target->binFunction = source->binFunction;
  // Ownership has passed to the target, so the record is cleared and a later DropCopy would free
  // nothing of it.
  copy = PreparedCopy{};
  return target;
}

} // namespace

extern "C" {

// Returns 0 for a type the dispatch does not know, which ValidShape uses as its test for valid
// pixel types.
int32_t egda_PixelTypeSize(int32_t pixelType) try {
  int32_t size = 0;
  lower::DispatchPixelType(pixelType, [&](auto t) { size = sizeof(lower::Pixel<decltype(t)::value>); });
  return size;
} TAVIRON_GUARD_QUIET(0)

Egda_BaseData *egda_BaseDataCreate(int32_t rows, int32_t columns, int32_t pixelType,
                                   int32_t objectType, void *data, Eerr_ErrorReport **err) try {
  // With data given, the matrix only borrows it: the buffer must hold the compact layout of this
  // shape and outlive the matrix. Without data a buffer is allocated and owned, and
  // egda_BaseDataDelete frees it.
  lower::Clear(err);
  if (!ValidShape(rows, columns, pixelType, objectType)) {
    lower::Report(err, "egda_BaseDataCreate", 1,
                  "Invalid matrix: %d rows, %d columns, pixel type %d, object type %d", rows,
                  columns, pixelType, objectType);
    return nullptr;
  }
  // Fields not set below, such as ownsData for borrowed data, keep what the allocation holds, so
  // this relies on emsc_HeapMalloc returning zeroed memory.
  auto *m = static_cast<Egda_BaseData *>(emsc_HeapMalloc(sizeof(Egda_BaseData)));
  if (!m) {
    lower::Report(err, "egda_BaseDataCreate", 2, "Error allocating matrix");
    return nullptr;
  }
  m->rows = rows;
  m->columns = columns;
  m->pixelType = pixelType;
  m->objectType = objectType;
  m->elementSize = egda_PixelTypeSize(pixelType);
  m->count = rows * columns;
  m->pitch = CompactPitch(rows, columns, m->elementSize, objectType);
  if (data) {
    m->data = static_cast<uint8_t *>(data);
  } else {
    const std::size_t bytes = static_cast<std::size_t>(m->count) * static_cast<std::size_t>(m->elementSize);
    // One byte at least, so that an empty matrix still has a data pointer; other functions here
    // reject a matrix without one.
    m->data = static_cast<uint8_t *>(emsc_HeapMalloc(bytes ? bytes : 1));
    if (!m->data) {
      emsc_HeapFree(m);
      lower::Report(err, "egda_BaseDataCreate", 3, "Error allocating %d x %d matrix data", rows, columns);
      return nullptr;
    }
    m->ownsData = 1;
  }
  m->origin = m->data;
  return m;
} TAVIRON_GUARD(err, nullptr)

void egda_BaseDataDelete(Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!matrix) return;
  // A borrowed buffer and its strings stay with their owner, so deleting a view does not touch the
  // parent. Strings must go before the buffer that lists them.
  if (matrix->ownsData) {
    FreeStrings(matrix);
    emsc_HeapFree(matrix->data);
  }
  emsc_HeapFree(matrix);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *egda_BaseDataCopy(const Egda_BaseData *source, Egda_BaseData *destination,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, "egda_BaseDataCopy", 1, "Invalid source matrix");
    return nullptr;
  }
  // A matrix copied onto itself is already right, and is returned before anything is prepared.
  if (source == destination) return destination;
  PreparedCopy copy;
  if (!PrepareCopy(*source, destination, copy, err)) return nullptr;
  return CommitCopy(*source, copy);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"

// ---------------------------------------------------------------------------------------------
// Element-wise work, written once per pixel type as templates.
namespace {

using lower::IsComplex;

// Relies on the real types lying in one unbroken run from u1 to f64, with the complex types and
// strings after it.
constexpr bool IsRealType(int32_t type) { return type >= EGDA_TYPE_U1 && type <= EGDA_TYPE_F64; }

// A value stored into a pixel type by the layer's one rule (lower::ConvertPixel): integers round
// half away from zero and clamp (u1, u2, u4 to 1, 3, 15), NaN gives 0, f32 clamps to infinity.
template <int32_t Type> lower::Pixel<Type> ToPixel(std::complex<double> v) {
  return lower::ConvertPixel<EGDA_TYPE_C128, Type>(v);
}

template <class T> std::complex<double> ToComplex(const T &v) {
  if constexpr (IsComplex<T>::value) return {double(v.real()), double(v.imag())};
  else return {double(v), 0.0};
}

// Address of element (r, c) counted from the start of the buffer (the whole buffer, border
// included, as rows and columns count it).
uint8_t *BufferElement(const Egda_BaseData &m, int32_t r, int32_t c) {
  // For 8-byte elements, element (2, 3) of a raster with pitch 40 is at byte 2 * 40 + 3 * 8 = 104.
  // In a column-major matrix the column takes the pitch and the row the element size. No range is
  // checked.
  const bool columnMajor = lower::IsColumnMajor(m);
  const std::ptrdiff_t major = columnMajor ? c : r;
  const std::ptrdiff_t minor = columnMajor ? r : c;
  return m.data + major * m.pitch + minor * m.elementSize;
}

// Element k of the buffer in storage order.
uint8_t *StorageElement(const Egda_BaseData &m, int32_t k) {
  // Element 7 is at row 1, column 2 both in a column-major matrix of 3 rows and in a raster of 5
  // columns. Callers stay below count, so neither divisor is 0.
  if (lower::IsColumnMajor(m)) return BufferElement(m, k % m.rows, k / m.rows);
  return BufferElement(m, k / m.columns, k % m.columns);
}

// Calls f(element address) for every element of the buffer.
template <class F> void ForEachElement(const Egda_BaseData &m, F &&f) {
  // Each line starts again from the pitch, so the elements between the lines of a view are not
  // visited.
  const bool columnMajor = lower::IsColumnMajor(m);
  const int32_t majors = columnMajor ? m.columns : m.rows;
  const int32_t minors = columnMajor ? m.rows : m.columns;
  for (int32_t i = 0; i < majors; ++i) {
    uint8_t *p = m.data + std::ptrdiff_t{i} * m.pitch;
    for (int32_t j = 0; j < minors; ++j, p += m.elementSize) f(p);
  }
}

// Row and column of the origin, counted from the start of the buffer.
void OriginPosition(const Egda_BaseData &m, int64_t &row, int64_t &column) {
  const std::ptrdiff_t offset = m.origin - m.data;
  const int64_t major = m.pitch ? offset / m.pitch : 0;
  const int64_t minor = m.elementSize ? (m.pitch ? offset % m.pitch : offset) / m.elementSize : 0;
  row = lower::IsColumnMajor(m) ? minor : major;
  column = lower::IsColumnMajor(m) ? major : minor;
}

const char *PixelTypeName(int32_t type) {
  // Indexed by pixel type, so the order and number of names must follow the type constants.
  static const char *const names[] = {"u1",  "u2",  "u4",  "u8",  "s8",  "u16", "s16",
                                      "u32", "s32", "f32", "f64", "c64", "c128", "string"};
  return type >= 0 && type < EGDA_PIXEL_TYPE_COUNT ? names[type] : "unknown";
}

const char *ObjectTypeName(int32_t type) {
  static const char *const names[] = {"scalar", "table", "matrix", "raster"};
  return type >= EGDA_SCALAR && type <= EGDA_RASTER ? names[type] : "unknown";
}

template <class T> void AppendValue(std::string &text, const T &v) {
  // Strings are quoted to tell an empty one from a null. Real numbers are shown with 7 or 15
  // significant digits, which is for reading: some values do not come back exactly from that text.
  if constexpr (std::is_same_v<T, char *>) {
    text += v ? lower::Format("\"%s\"", v) : std::string("(null)");
  } else if constexpr (IsComplex<T>::value) {
    text += lower::Format(std::is_same_v<typename T::value_type, float> ? "(%.7g,%.7g)" : "(%.15g,%.15g)",
                          double(v.real()), double(v.imag()));
  } else if constexpr (std::is_same_v<T, float>) {
    text += lower::Format("%.7g", double(v));
  } else if constexpr (std::is_same_v<T, double>) {
    text += lower::Format("%.15g", v);
  } else if constexpr (std::is_signed_v<T>) {
    text += std::to_string(int64_t{v});
  } else {
    text += std::to_string(uint64_t{v});
  }
}

// --- Ordering ----------------------------------------------------------------------------------

template <class T> bool OrderLess(const T &a, const T &b) {
  // Gives the consistent order that std::stable_sort needs, also where plain < would not. NaN
  // sorts after every number and two NaNs are equal. Complex values compare by real part, then by
  // imaginary part. A null string comes before any text.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  } else if constexpr (IsComplex<T>::value) {
    using Part = typename T::value_type;
    if (OrderLess<Part>(a.real(), b.real())) return true;
    if (OrderLess<Part>(b.real(), a.real())) return false;
    return OrderLess<Part>(a.imag(), b.imag());
  } else if constexpr (std::is_same_v<T, char *>) {
    if (!a || !b) return !a && b;
    return std::strcmp(a, b) < 0;
  } else {
    return a < b;
  }
}

// Sorts indices and leaves the values in place. {3, NaN, 1} gives 2, 0, 1, and equal values keep
// their order, so {5, 2, 5} gives 1, 0, 2. Index must have room for count entries.
template <int32_t Type> void Order(int32_t *index, int32_t count, const void *values) {
  if (!index || !values || count <= 0) return;
  const auto *v = static_cast<const lower::Pixel<Type> *>(values);
  std::iota(index, index + count, 0);
  std::stable_sort(index, index + count, [v](int32_t a, int32_t b) { return OrderLess(v[a], v[b]); });
}

template <int32_t... Types>
constexpr std::array<Egda_OrderFunction, sizeof...(Types)> MakeOrderTable(std::integer_sequence<int32_t, Types...>) {
  return {&Order<Types>...};
}
// One instance of Order per pixel type, at the position of that type, so callers can index the
// table with the type itself.
constexpr auto kOrderTable = MakeOrderTable(std::make_integer_sequence<int32_t, EGDA_PIXEL_TYPE_COUNT>{});

// --- Look-up-table operator --------------------------------------------------------------------

constexpr const char *kLutName = "egda_SaoLUTtransformation";

// Limits a value to the n entries of the table. With n = 256, 12.9 gives 12, 300.7 gives 255, and
// -4 gives 0; NaN also gives 0. The tests come before the cast because casting a float that
// int32_t cannot hold is undefined. n must be at least 1.
template <class T> int32_t LutIndex(const T &v, int32_t n) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v) || v < 0) return 0;
    if (v >= static_cast<T>(n)) return n - 1;
    return static_cast<int32_t>(v);
  } else {
    const int64_t i = static_cast<int64_t>(v);
    return i < 0 ? 0 : (i >= n ? n - 1 : static_cast<int32_t>(i));
  }
}

// Byte steps from one row and from one column to the next.
struct Steps {
  // In a column-major matrix the next row is one element away and the next column one pitch; in a
  // raster it is the other way round. This lets one loop read layers of both orders.
  std::ptrdiff_t row, column;
  explicit Steps(const Egda_BaseData &m)
      : row(lower::IsColumnMajor(m) ? m.elementSize : m.pitch),
        column(lower::IsColumnMajor(m) ? m.pitch : m.elementSize) {}
};

// A stack of one layer serves every output layer. A longer stack must have a layer for this index,
// otherwise null is returned and the caller reports it.
Egda_BaseData *LayerFor(const Egda_BaseDataStack *stack, int32_t i) {
  if (!stack || stack->count < 1 || !stack->layers) return nullptr;
  if (stack->count == 1) return stack->layers[0];
  return i < stack->count ? stack->layers[i] : nullptr;
}

// Replaces each input value by the table entry it selects. The first argument stack holds the
// tables, the second the inputs, and the mask is optional. With the table {10, 20, 300} and u8
// output the entries become 10, 20 and 255, so an input of 7 is limited to index 2 and gives 255.
template <int32_t Type>
void LutKernel(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) {
  using T = lower::Pixel<Type>;
  lower::Clear(err);
  if (!output || output->count < 0 || (output->count && !output->layers) || !arguments ||
      arguments->count < 2 || !arguments->stacks) {
    lower::Report(err, kLutName, 1, "Needs an output stack, a table stack and an input stack");
    return;
  }
  const Egda_BaseData *mask = arguments->mask;
  // Check every layer before writing any.
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData *out = output->layers[i];
    const Egda_BaseData *table = LayerFor(arguments->stacks[0], i);
    const Egda_BaseData *in = LayerFor(arguments->stacks[1], i);
    if (!out || !table || !in) {
      lower::Report(err, kLutName, 2, "Missing output, table or input layer %d", i);
      return;
    }
    if (out->pixelType != Type || in->pixelType != Type || !lower::ElementsFit(*out) || !lower::ElementsFit(*in)) {
      lower::Report(err, kLutName, 3, "Layer %d: input and output must be of pixel type %s", i,
                    PixelTypeName(Type));
      return;
    }
    // A table needs at least one entry, because LutIndex limits values to n - 1. Its pixel type
    // may differ from that of the layers, but it must be real.
    if (!IsRealType(table->pixelType) || !lower::ElementsFit(*table) || table->count < 1) {
      lower::Report(err, kLutName, 4, "Layer %d: the table must hold values of a real pixel type", i);
      return;
    }
    if (in->rows < out->rows || in->columns < out->columns ||
        (mask && (mask->elementSize != 1 || mask->rows < out->rows || mask->columns < out->columns))) {
      lower::Report(err, kLutName, 5, "Layer %d: input or mask smaller than the output", i);
      return;
    }
  }
  std::vector<T> lut;
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData &out = *output->layers[i];
    const Egda_BaseData &table = *LayerFor(arguments->stacks[0], i);
    const Egda_BaseData &in = *LayerFor(arguments->stacks[1], i);
    // The table is converted to the output type once per layer, so the pixel loop only has to copy
    // entries. It is read in storage order, so its entries may lie along a row, a column or both.
    lut.resize(static_cast<std::size_t>(table.count));
    lower::DispatchPixelType(table.pixelType, [&](auto t) {
      using E = lower::Pixel<decltype(t)::value>;
      if constexpr (std::is_arithmetic_v<E>)
        for (int32_t k = 0; k < table.count; ++k)
          lut[k] = ToPixel<Type>(double(*reinterpret_cast<const E *>(StorageElement(table, k))));
    });
    const int32_t n = table.count;
    // Without a mask the third Steps is built from the output only to have a valid matrix, and is
    // not used.
    const Steps o(out), f(in), m(mask ? *mask : out);
    for (int32_t r = 0; r < out.rows; ++r) {
      uint8_t *to = out.origin + r * o.row;
      const uint8_t *from = in.origin + r * f.row;
      const uint8_t *allow = mask ? mask->origin + r * m.row : nullptr;
      for (int32_t c = 0; c < out.columns; ++c, to += o.column, from += f.column) {
        if (allow) {
          const bool skip = !*allow;
          // The mask pointer moves on before the skip, because the loop header advances only the
          // other two. A zero in the mask leaves the output element as it was.
          allow += m.column;
          if (skip) continue;
        }
        T v;
        // The input value is read before the output is written, so one layer can serve as both.
        std::memcpy(&v, from, sizeof v);
        std::memcpy(to, &lut[LutIndex(v, n)], sizeof v);
      }
    }
  }
}

template <int32_t Type> Egda_StackFunctionSlot LutSlot() {
  // The types that cannot index a table get egda_NoOperation instead of null. The operator then
  // leaves such an output unchanged without an error, where a null slot would be reported.
  if constexpr (IsRealType(Type))
    return {reinterpret_cast<Egda_SlotFunction>(&LutKernel<Type>), {0, 0}};
  else
    return {reinterpret_cast<Egda_SlotFunction>(&egda_NoOperation), {0, 0}};
}

template <int32_t... Types>
std::array<Egda_StackFunctionSlot, sizeof...(Types)> MakeLutTable(std::integer_sequence<int32_t, Types...>) {
  return {LutSlot<Types>()...};
}

// --- Neighbourhood machinery -------------------------------------------------------------------

bool RowMajor(const Egda_BaseData &m) { return !lower::IsColumnMajor(m); }

// A copy of an R x C layer (read from its data) with the border of the window around it; the
// border repeats the nearest edge element.
Egda_BaseData *BorderedCopy(const Egda_BaseData &source, const Egda_Window &w, Eerr_ErrorReport **err) {
  // For a 3 x 3 window at (-1, -1), 4 x 5 elements become 6 x 7, with the origin at row 1, column
  // 1. The window's x and y must be 0 or less and lie within its size, as the neighbourhood
  // function checks. The caller owns the copy.
  const int32_t rows = source.rows, columns = source.columns;
  Egda_BaseData *b = egda_BaseDataCreate(rows + w.height - 1, columns + w.width - 1,
                                         source.pixelType, EGDA_RASTER, nullptr, err);
  if (!b) return nullptr;
  const int32_t size = b->elementSize, top = -w.y, left = -w.x;
  b->origin = b->data + std::ptrdiff_t{top} * b->pitch + std::ptrdiff_t{left} * size;
  // Without any element there is no edge to repeat, and the clamp below would get an upper bound
  // under its lower one.
  if (rows == 0 || columns == 0) return b;
  for (int32_t r = 0; r < b->rows; ++r) {
    // Rows above and below the source use its first and last row: with 4 rows and top 1, row 0
    // reads source row 0 and row 5 reads row 3. Corners thus repeat the corner elements.
    const int32_t sr = std::clamp(r - top, 0, rows - 1);
    const uint8_t *from = source.data + std::ptrdiff_t{sr} * source.pitch;
    uint8_t *to = b->data + std::ptrdiff_t{r} * b->pitch;
    for (int32_t c = 0; c < left; ++c) std::memcpy(to + std::ptrdiff_t{c} * size, from, size);
    std::memcpy(to + std::ptrdiff_t{left} * size, from, std::size_t(columns) * size);
    for (int32_t c = left + columns; c < b->columns; ++c)
      std::memcpy(to + std::ptrdiff_t{c} * size, from + std::ptrdiff_t{columns - 1} * size, size);
  }
  return b;
}

enum class Fit { Bordered, NeedsBorder, Wrong };

// How a layer stands against an output of rows x columns and the window.
Fit LayerFit(const Egda_BaseData &m, int32_t rows, int32_t columns, const Egda_Window &w) {
  // For a 4 x 5 output and a 3 x 3 window at (-1, -1), a 6 x 7 layer with its origin at (1, 1) is
  // used as it is, and a 4 x 5 layer needs a copy. The right size with the origin elsewhere is
  // wrong, since the slot would read from a shifted position.
  if (!RowMajor(m)) return Fit::Wrong;
  if (m.rows == rows + w.height - 1 && m.columns == columns + w.width - 1 &&
      m.origin == m.data + std::ptrdiff_t{-w.y} * m.pitch + std::ptrdiff_t{-w.x} * m.elementSize)
    return Fit::Bordered;
  if (m.rows == rows && m.columns == columns) return Fit::NeedsBorder;
  return Fit::Wrong;
}

// A stack of `count` empty layer slots in one block; null after the report `code`.
Egda_BaseDataStack *NewStack(int32_t count, int32_t ownsLayers, const char *name, int32_t code,
                             Eerr_ErrorReport **err) {
  // The layer slots share the block of the stack, so freeing the stack frees them too. ownsLayers
  // decides whether egda_BaseDataStackDelete also deletes the layers.
  Egda_BaseData **layers = nullptr;
  auto *stack = lower::HeapNewWithArray<Egda_BaseDataStack>(count, layers);
  if (!stack) {
    lower::Report(err, name, code, "Error allocating stack");
    return nullptr;
  }
  stack->count = count;
  stack->ownsLayers = ownsLayers;
  stack->layers = layers;
  return stack;
}

// Runs make(i) for each of `count` parts of a new whole; on the first failure reports `code`
// naming `callee`, runs undo() and is false.
template <class Make, class Undo>
bool MakeParts(int32_t count, Make &&make, Undo &&undo, const char *name, int32_t code, const char *callee,
               Eerr_ErrorReport **err) {
  // The failing make may have reported already; this adds the outer function's report to it. The
  // undo callbacks pass a null err, which keeps their clean-up apart from these reports, and must
  // cope with slots that were never filled.
  for (int32_t i = 0; i < count; ++i) {
    if (!make(i)) {
      lower::Report(err, name, code, "Error returned from %s", callee);
      undo();
      return false;
    }
  }
  return true;
}

// A stack of at least one layer, every one of them present.
bool Complete(const Egda_BaseDataStack *stack) {
  // The order of the tests lets callers use layers[0] and every other layer without checks of
  // their own.
  return stack && stack->count >= 1 && stack->layers &&
         std::none_of(stack->layers, stack->layers + stack->count, [](const Egda_BaseData *l) { return !l; });
}

// The operator and the output stack of a stack function (codes 1 and 2).
bool CheckOperator(const Egda_StackFunction *object, const Egda_BaseDataStack *output, const char *name,
                   Eerr_ErrorReport **err) {
  if (!object || !object->slots) {
    lower::Report(err, name, 1, "Invalid operator object");
    return false;
  }
  if (!Complete(output)) {
    lower::Report(err, name, 2, "Invalid output stack");
    return false;
  }
  return true;
}

} // namespace

extern "C" {

// Builds a new buffer and moves the top left part that fits both shapes into it: a raster going
// from 4 x 6 to 5 x 3 keeps 4 rows of 3 elements. The same record is returned with its origin back
// at the buffer's start, so pointers into an old owned buffer and views of it are no longer valid.
// On failure the matrix is unchanged.
Egda_BaseData *egda_BaseDataReallocate(Egda_BaseData *matrix, int32_t rows, int32_t columns,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataReallocate";
  if (!matrix) {
    lower::Report(err, name, 1, "Invalid matrix");
    return nullptr;
  }
  if (!ValidShape(rows, columns, matrix->pixelType, matrix->objectType)) {
    lower::Report(err, name, 2, "Invalid size %d x %d", rows, columns);
    return nullptr;
  }
  const int32_t size = matrix->elementSize;
  const bool columnMajor = lower::IsColumnMajor(*matrix);
  const int32_t pitch = CompactPitch(rows, columns, size, matrix->objectType);
  const std::size_t bytes = std::size_t(rows) * std::size_t(columns) * std::size_t(size);
  auto *buffer = static_cast<uint8_t *>(emsc_HeapMalloc(bytes ? bytes : 1));
  if (!buffer) {
    lower::Report(err, name, 3, "Error allocating %d x %d matrix data", rows, columns);
    return nullptr;
  }
  const int32_t oldMajors = columnMajor ? matrix->columns : matrix->rows;
  const int32_t oldMinors = columnMajor ? matrix->rows : matrix->columns;
  const int32_t majors = std::min(oldMajors, columnMajor ? columns : rows);
  const int32_t minors = std::min(oldMinors, columnMajor ? rows : columns);
  // Old and new lines have different pitches, so they are copied one by one.
  for (int32_t i = 0; i < majors; ++i)
    std::memcpy(buffer + std::ptrdiff_t{i} * pitch, matrix->data + std::ptrdiff_t{i} * matrix->pitch,
                std::size_t(minors) * std::size_t(size));
  if (matrix->pixelType == EGDA_TYPE_STRING) {
    if (matrix->ownsData) {
      // The strings kept move over; the ones that fall out are freed.
      for (int32_t i = 0; i < oldMajors; ++i)
        for (int32_t j = 0; j < oldMinors; ++j)
          if (i >= majors || j >= minors)
            emsc_HeapFreeEx(matrix->data + std::ptrdiff_t{i} * matrix->pitch + std::ptrdiff_t{j} * size);
    } else {
      // The lender keeps its strings; the matrix gets its own.
      bool failed = false;
      for (int32_t i = 0; i < majors; ++i)
        for (int32_t j = 0; j < minors; ++j) {
          char **slot = reinterpret_cast<char **>(buffer + std::ptrdiff_t{i} * pitch + std::ptrdiff_t{j} * size);
          // After the first failed duplicate, the remaining slots are set to null. They still hold
          // the lender's pointers, which the clean-up below must not free.
          if (*slot && !failed && !(*slot = estr_Duplicate(*slot))) failed = true;
          else if (failed) *slot = nullptr;
        }
      if (failed) {
        // A temporary record that describes the new buffer, so that FreeStrings finds the
        // duplicates made so far at the new pitch and shape.
        Egda_BaseData partial = *matrix;
        partial.data = partial.origin = buffer;
        partial.pitch = pitch;
        partial.rows = rows;
        partial.columns = columns;
        FreeStrings(&partial);
        emsc_HeapFree(buffer);
        lower::Report(err, name, 4, "Error copying strings");
        return nullptr;
      }
    }
  }
  // A lender's buffer is left alone. Either way the matrix owns its data from here on.
  if (matrix->ownsData) emsc_HeapFree(matrix->data);
  matrix->data = matrix->origin = buffer;
  matrix->ownsData = 1;
  matrix->rows = rows;
  matrix->columns = columns;
  matrix->count = rows * columns;
  matrix->pitch = pitch;
  return matrix;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *egda_BaseDataDerived(const Egda_BaseData *parent, int32_t firstRow,
                                    int32_t firstColumn, int32_t rows, int32_t columns,
                                    Eerr_ErrorReport **err) try {
  // Makes a record that looks into the parent's buffer without copying elements. The buffer must
  // therefore outlive the view. Deleting the view frees only the record.
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataDerived";
  if (!parent || !parent->data) {
    lower::Report(err, name, 1, "Invalid parent matrix");
    return nullptr;
  }
  int64_t originRow = 0, originColumn = 0;
  OriginPosition(*parent, originRow, originColumn);
  // Positions count from the parent's origin, so negative ones can reach into its border: with the
  // origin at (1, 1), firstRow -1 is row 0 of the buffer. The sums are 64-bit, so extreme
  // arguments cannot wrap into the valid range.
  const int64_t row = originRow + firstRow, column = originColumn + firstColumn;
  if (rows < 0 || columns < 0 || row < 0 || column < 0 || row + rows > parent->rows ||
      column + columns > parent->columns) {
    lower::Report(err, name, 2, "Region of %d x %d at (%d, %d) lies outside the %d x %d parent", rows,
                  columns, firstRow, firstColumn, parent->rows, parent->columns);
    return nullptr;
  }
  auto *view = static_cast<Egda_BaseData *>(emsc_HeapMalloc(sizeof(Egda_BaseData)));
  if (!view) {
    lower::Report(err, name, 3, "Error allocating matrix");
    return nullptr;
  }
  *view = *parent;
  // Pitch, pixel type and storage order stay as copied from the parent, so the lines of the view
  // keep the parent's spacing. PrepareCopy recognises a window by that pitch.
  view->rows = rows;
  view->columns = columns;
  view->count = rows * columns;
  view->data = view->origin = BufferElement(*parent, int32_t(row), int32_t(column));
  view->ownsData = 0;
  return view;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *egda_BaseDataSetScalar(Egda_BaseData *matrix, double value, double imaginary,
                                      int32_t reserved, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataSetScalar";
  if (!matrix || !matrix->data || reserved != 0) {
    lower::Report(err, name, 1, "Invalid matrix or argument");
    return nullptr;
  }
  if (!lower::ElementsFit(*matrix)) {
    lower::Report(err, name, 2, "Cannot set a scalar in a matrix of pixel type %s over elements of %d bytes",
                  PixelTypeName(matrix->pixelType), matrix->elementSize);
    return nullptr;
  }
  // The value is converted once and then written to the whole buffer, border included. The
  // imaginary part counts only for complex types. For strings the body is empty, and the test
  // after it reports them.
  const bool known = lower::DispatchPixelType(matrix->pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (!std::is_pointer_v<T>) {
      const T v = ToPixel<decltype(t)::value>({value, imaginary});
      uint8_t bytes[sizeof v];
      std::memcpy(bytes, &v, sizeof v);
      // A u16 value of 257 has two bytes of 1 and can be filled with memset; 256 has a 0 and a 1
      // and cannot. The size test makes sure that elements lie side by side, because memset fills
      // a line without gaps.
      if (matrix->elementSize == int32_t{sizeof v} &&
          std::all_of(bytes, bytes + sizeof v, [&](uint8_t b) { return b == bytes[0]; })) {
        // A value of one repeated byte (0 above all: masks and buffers cleared) is set a line
        // at a time.
        const bool columnMajor = lower::IsColumnMajor(*matrix);
        const int32_t lines = columnMajor ? matrix->columns : matrix->rows;
        const size_t lineBytes = size_t(std::max(columnMajor ? matrix->rows : matrix->columns, 0)) * sizeof v;
        for (int32_t i = 0; i < lines; ++i)
          std::memset(matrix->data + std::ptrdiff_t{i} * matrix->pitch, bytes[0], lineBytes);
      } else {
        ForEachElement(*matrix, [&](uint8_t *p) { std::memcpy(p, &v, sizeof v); });
      }
    }
  });
  if (!known || matrix->pixelType == EGDA_TYPE_STRING) {
    lower::Report(err, name, 2, "Cannot set a scalar in a matrix of pixel type %s",
                  PixelTypeName(matrix->pixelType));
    return nullptr;
  }
  return matrix;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *egda_BaseDataOperation(int32_t operation, Egda_BaseData *matrix, double scalar,
                                      int32_t scalarPosition, Eerr_ErrorReport **err) try {
  // Works in place on every element of the buffer. scalarPosition says on which side the scalar
  // stands: subtracting with the scalar first gives scalar - element. Results go through ToPixel,
  // so in u8 250 + 10 becomes 255 and 7 / 2 becomes 4.
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataOperation";
  if (!matrix || !matrix->data) {
    lower::Report(err, name, 1, "Invalid matrix");
    return nullptr;
  }
  if (operation < EGDA_OPERATION_ADD || operation > EGDA_OPERATION_DIVIDE ||
      (scalarPosition != EGDA_SCALAR_FIRST && scalarPosition != EGDA_SCALAR_SECOND)) {
    lower::Report(err, name, 2, "Invalid operation %d or scalar position %d", operation, scalarPosition);
    return nullptr;
  }
  if (matrix->pixelType < 0 || matrix->pixelType >= EGDA_TYPE_STRING || !lower::ElementsFit(*matrix)) {
    lower::Report(err, name, 3, "No operation on a matrix of pixel type %s over elements of %d bytes",
                  PixelTypeName(matrix->pixelType), matrix->elementSize);
    return nullptr;
  }
  bool zeroDivisor = operation == EGDA_OPERATION_DIVIDE && scalarPosition == EGDA_SCALAR_SECOND && scalar == 0;
  lower::DispatchPixelType(matrix->pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (!std::is_pointer_v<T>) {
      // When the elements are the divisors, all of them are checked before the first is written,
      // so a division by zero leaves the matrix unchanged.
      if (operation == EGDA_OPERATION_DIVIDE && scalarPosition == EGDA_SCALAR_FIRST)
        ForEachElement(*matrix, [&](uint8_t *p) {
          T v;
          std::memcpy(&v, p, sizeof v);
          if (ToComplex(v) == std::complex<double>(0, 0)) zeroDivisor = true;
        });
      if (zeroDivisor) return;
      const std::complex<double> s(scalar, 0);
      ForEachElement(*matrix, [&](uint8_t *p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        const std::complex<double> e = ToComplex(v);
        const std::complex<double> a = scalarPosition == EGDA_SCALAR_SECOND ? e : s;
        const std::complex<double> b = scalarPosition == EGDA_SCALAR_SECOND ? s : e;
        std::complex<double> r;
        switch (operation) {
        case EGDA_OPERATION_ADD: r = a + b; break;
        case EGDA_OPERATION_SUBTRACT: r = a - b; break;
        // Real types use the plain real product and quotient. The cross terms of complex
        // arithmetic could bring in NaN, for example from infinity times a zero imaginary part.
        case EGDA_OPERATION_MULTIPLY: r = IsComplex<T>::value ? a * b : a.real() * b.real(); break;
        default: r = IsComplex<T>::value ? a / b : a.real() / b.real(); break;
        }
        v = ToPixel<decltype(t)::value>(r);
        std::memcpy(p, &v, sizeof v);
      });
    }
  });
  if (zeroDivisor) {
    lower::Report(err, name, 4, "Division by zero");
    return nullptr;
  }
  return matrix;
} TAVIRON_GUARD(err, nullptr)

void egda_BaseDataPrint(const Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!matrix || (!matrix->data && matrix->count) ||
      !lower::DispatchPixelType(matrix->pixelType, [](auto) {}) || !lower::ElementsFit(*matrix)) {
    lower::Report(err, "egda_BaseDataPrint", 1, "Invalid matrix");
    return;
  }
  // The whole text is built first and written in one call. Rows and columns are counted from the
  // start of the buffer, so a border is printed too.
  std::string text = lower::Format("Egda_BaseData: %d x %d %s %s\n", matrix->rows, matrix->columns,
                                   PixelTypeName(matrix->pixelType), ObjectTypeName(matrix->objectType));
  lower::DispatchPixelType(matrix->pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    for (int32_t r = 0; r < matrix->rows; ++r) {
      for (int32_t c = 0; c < matrix->columns; ++c) {
        if (c) text += ' ';
        T v;
        std::memcpy(&v, BufferElement(*matrix, r, c), sizeof v);
        AppendValue(text, v);
      }
      text += '\n';
    }
  });
  lower::Write(lower::Stream::Out, text);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *egda_MatrixInvert(const Egda_BaseData *matrix, Egda_BaseData *destination,
                                 Eerr_ErrorReport **err) try {
  // Copies the elements into an Eigen matrix, inverts that, and writes the result as f64. The
  // destination is written only after the inverse is known, so it may be the source itself, and a
  // failure leaves it unchanged.
  lower::Clear(err);
  constexpr const char *name = "egda_MatrixInvert";
  if (!matrix || !matrix->data) {
    lower::Report(err, name, 1, "Invalid matrix");
    return nullptr;
  }
  if (matrix->rows != matrix->columns || !IsRealType(matrix->pixelType) || !lower::ElementsFit(*matrix)) {
    lower::Report(err, name, 2, "Cannot invert a %d x %d matrix of pixel type %s", matrix->rows,
                  matrix->columns, PixelTypeName(matrix->pixelType));
    return nullptr;
  }
  const int32_t n = matrix->rows;
  if (destination && (destination->rows != n || destination->columns != n ||
                      destination->pixelType != EGDA_TYPE_F64 || !lower::ElementsFit(*destination) || !destination->data)) {
    lower::Report(err, name, 3, "The destination must be a %d x %d f64 matrix", n, n);
    return nullptr;
  }
  Eigen::MatrixXd a(n, n);
  lower::DispatchPixelType(matrix->pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (std::is_arithmetic_v<T>)
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
          T v;
          std::memcpy(&v, BufferElement(*matrix, r, c), sizeof v);
          a(r, c) = double(v);
        }
  });
  if (!a.allFinite()) {
    lower::Report(err, name, 4, "The matrix holds values that are not finite");
    return nullptr;
  }
  // A matrix without elements is its own inverse; the factorisation needs one element at least.
  Eigen::MatrixXd inverse;
  if (n > 0) {
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(a);
    // The inverse is computed only for a matrix Eigen finds invertible. One that is nearly
    // singular can still overflow to infinity, and the second test treats it as singular too.
    if (lu.isInvertible()) inverse = lu.inverse();
    if (!lu.isInvertible() || !inverse.allFinite()) {
      lower::Report(err, name, 5, "The matrix is singular");
      return nullptr;
    }
  }
  Egda_BaseData *target = destination;
  if (!target) {
    target = egda_BaseDataCreate(n, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
    if (!target) {
      lower::Report(err, name, 6, "Error returned from egda_BaseDataCreate");
      return nullptr;
    }
  }
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) {
      // Written through BufferElement, so the destination may be stored by rows or by columns.
      const double v = inverse(r, c);
      std::memcpy(BufferElement(*target, r, c), &v, sizeof v);
    }
  return target;
} TAVIRON_GUARD(err, nullptr)

// --- Stacks -------------------------------------------------------------------------------------

Egda_BaseDataStack *egda_BaseDataStackCreate(int32_t count, int32_t rows, int32_t columns,
                                             int32_t pixelType, int32_t objectType,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackCreate";
  if (count < 0 || !ValidShape(rows, columns, pixelType, objectType)) {
    lower::Report(err, name, 1, "Invalid stack: %d layers of %d x %d, pixel type %d, object type %d",
                  count, rows, columns, pixelType, objectType);
    return nullptr;
  }
  Egda_BaseDataStack *stack = NewStack(count, 1, name, 2, err);
  if (!stack) return nullptr;
  // If a layer cannot be made, the stack is deleted with the layers it has so far;
  // egda_BaseDataDelete ignores the empty slots.
  const bool made = MakeParts(
      count,
      [&](int32_t i) {
        return (stack->layers[i] = egda_BaseDataCreate(rows, columns, pixelType, objectType, nullptr, err));
      },
      [&] { egda_BaseDataStackDelete(stack, nullptr); }, name, 3, "egda_BaseDataCreate", err);
  return made ? stack : nullptr;
} TAVIRON_GUARD(err, nullptr)

void egda_BaseDataStackDelete(Egda_BaseDataStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stack) return;
  // Borrowed layers stay alive for their owner. The slots are part of the stack's own block, so
  // the one free below is enough.
  if (stack->ownsLayers && stack->layers)
    for (int32_t i = 0; i < stack->count; ++i) egda_BaseDataDelete(stack->layers[i], nullptr);
  emsc_HeapFree(stack);
} TAVIRON_GUARD_VOID(err)

Egda_BaseDataStack *egda_BaseDataStackCopy(const Egda_BaseDataStack *source,
                                           Egda_BaseDataStack *destination,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackCopy";
  if (!source || source->count < 0 || (source->count && !source->layers)) {
    lower::Report(err, name, 1, "Invalid source stack");
    return nullptr;
  }
  if (destination == source) return destination;
  if (destination) {
    if (destination->count != source->count || (destination->count && !destination->layers)) {
      lower::Report(err, name, 2, "The destination has %d layers, the source %d", destination->count,
                    source->count);
      return nullptr;
    }
    for (int32_t i = 0; i < source->count; ++i) {
      // A missing destination layer can be made only if the stack owns its layers, since otherwise
      // nobody would delete the new one.
      if (!source->layers[i] || (!destination->layers[i] && !destination->ownsLayers)) {
        lower::Report(err, name, 3, "Layer %d is missing", i);
        return nullptr;
      }
    }
    // Every layer's copy is made ready before any is written: a copy refused or out of memory at
    // a later layer leaves the earlier destination layers as they were.
    std::vector<PreparedCopy> copies(static_cast<std::size_t>(source->count));
    for (int32_t i = 0; i < source->count; ++i) {
      if (source->layers[i] == destination->layers[i]) continue; // copied onto itself: nothing to do
      if (!PrepareCopy(*source->layers[i], destination->layers[i], copies[i], err)) {
        // Only the earlier layers need dropping, because a PrepareCopy that fails has already
        // given back what it made.
        for (int32_t j = 0; j < i; ++j) DropCopy(copies[j]);
        lower::Report(err, name, 4, "Error returned from egda_BaseDataCopy");
        return nullptr;
      }
    }
    // Layers skipped above have no target and stay as they are. The result is stored because a
    // missing destination layer is a new record.
    for (int32_t i = 0; i < source->count; ++i)
      if (copies[i].target) destination->layers[i] = CommitCopy(*source->layers[i], copies[i]);
    return destination;
  }
  Egda_BaseDataStack *stack = NewStack(source->count, 1, name, 5, err);
  if (!stack) return nullptr;
  const bool made = MakeParts(
      source->count,
      [&](int32_t i) {
        // Without a destination, missing source layers are allowed and stay empty in the copy.
        return !source->layers[i] || (stack->layers[i] = egda_BaseDataCopy(source->layers[i], nullptr, err));
      },
      [&] { egda_BaseDataStackDelete(stack, nullptr); }, name, 4, "egda_BaseDataCopy", err);
  return made ? stack : nullptr;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseDataStack *egda_BaseDataStackPtrCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackPtrCreate";
  if (count < 0) {
    lower::Report(err, name, 1, "Invalid layer count %d", count);
    return nullptr;
  }
  // The slots are for the caller to fill. The stack does not own what is put there, so deleting it
  // leaves the layers alone.
  return NewStack(count, 0, name, 2, err);
} TAVIRON_GUARD(err, nullptr)

Egda_BaseDataStackArray *egda_BaseDataStackArrayCreate(int32_t stackCount, int32_t layerCount,
                                                       int32_t rows, int32_t columns,
                                                       int32_t pixelType, int32_t objectType,
                                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackArrayCreate";
  if (stackCount < 0) {
    lower::Report(err, name, 1, "Invalid stack count %d", stackCount);
    return nullptr;
  }
  Egda_BaseDataStack **stacks = nullptr;
  auto *array = lower::HeapNewWithArray<Egda_BaseDataStackArray>(stackCount, stacks);
  if (!array) {
    lower::Report(err, name, 2, "Error allocating stack array");
    return nullptr;
  }
  array->count = stackCount;
  array->stacks = stacks;
  // Rows, columns and pixel type are checked by egda_BaseDataStackCreate, so with a stackCount of
  // 0 they are not checked at all. A failure deletes the stacks made so far.
  const bool made = MakeParts(
      stackCount,
      [&](int32_t i) {
        return (stacks[i] = egda_BaseDataStackCreate(layerCount, rows, columns, pixelType, objectType, err));
      },
      [&] { egda_BaseDataStackArrayDelete(array, nullptr); }, name, 3, "egda_BaseDataStackCreate", err);
  return made ? array : nullptr;
} TAVIRON_GUARD(err, nullptr)

void egda_BaseDataStackArrayDelete(Egda_BaseDataStackArray *array, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!array) return;
  if (array->stacks)
    for (int32_t i = 0; i < array->count; ++i) egda_BaseDataStackDelete(array->stacks[i], nullptr);
  emsc_HeapFree(array);
} TAVIRON_GUARD_VOID(err)

// --- Argument lists and windows -----------------------------------------------------------------

Egda_ArgumentList *egda_ArgumentListCreate(Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  static constexpr lower::Shape kStacks{lower::Value::PointerList};
  lower::KeywordValues values;
  va_list ap;
  va_start(ap, err);
  lower::ReadValues(kStacks, ap, values);
  va_end(ap);
  // Too many stacks are an error, so the list is never shortened silently.
  if (values.ListTooLong()) {
    lower::Report(err, "egda_ArgumentListCreate", 2, "More than %d stacks in the argument list", lower::kMaxListValues);
    return nullptr;
  }
  const auto count = static_cast<int32_t>(values.List().size());
  Egda_BaseDataStack **stacks = nullptr;
  auto *list = lower::HeapNewWithArray<Egda_ArgumentList>(count, stacks);
  if (!list) {
    lower::Report(err, "egda_ArgumentListCreate", 1, "Error allocating argument list");
    return nullptr;
  }
  list->count = count;
  list->stacks = stacks;
  // Only the pointers are stored. The stacks stay with the caller and must live as long as the
  // list is used.
  for (int32_t i = 0; i < count; ++i) stacks[i] = static_cast<Egda_BaseDataStack *>(values.List()[static_cast<std::size_t>(i)]);
  return list;
} TAVIRON_GUARD(err, nullptr)

void egda_ArgumentListDelete(Egda_ArgumentList *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Frees the list together with its pointer array, which shares the block, but not the stacks it
  // points to.
  emsc_HeapFree(list);
} TAVIRON_GUARD_VOID(err)

Egda_Window *egda_WindowCreate(int32_t width, int32_t height, int32_t x, int32_t y,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_WindowCreate";
  // Only negative sizes are refused here. Whether the size and offset suit a neighbourhood
  // operator is checked when the window is used.
  if (width < 0 || height < 0) {
    lower::Report(err, name, 1, "Invalid window size %d x %d", width, height);
    return nullptr;
  }
  auto *w = static_cast<Egda_Window *>(emsc_HeapMalloc(sizeof(Egda_Window)));
  if (!w) {
    lower::Report(err, name, 2, "Error allocating window");
    return nullptr;
  }
  *w = {width, height, x, y};
  return w;
} TAVIRON_GUARD(err, nullptr)

Egda_Window *egda_WindowCopy(const Egda_Window *source, Egda_Window *destination,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "egda_WindowCopy";
  if (!source) {
    lower::Report(err, name, 1, "Invalid source window");
    return nullptr;
  }
  if (!destination && !(destination = static_cast<Egda_Window *>(emsc_HeapMalloc(sizeof(Egda_Window))))) {
    lower::Report(err, name, 2, "Error allocating window");
    return nullptr;
  }
  *destination = *source;
  return destination;
} TAVIRON_GUARD(err, nullptr)

void egda_WindowDelete(Egda_Window *window, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  emsc_HeapFree(window);
} TAVIRON_GUARD_VOID(err)

// --- Stack functions ----------------------------------------------------------------------------

void egda_NoOperation(Egda_BaseDataStack *, Egda_ArgumentList *, Eerr_ErrorReport **err) try {
  // Has the signature of a slot function, so a slot table can use it for types that an operator
  // leaves alone.
  lower::Clear(err);
} TAVIRON_GUARD_VOID(err)

void egda_BaseDataStackFunction(const Egda_StackFunction *object, Egda_BaseDataStack *output,
                                Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  // Checks the output and arguments, picks the operator's slot for the pixel type, and calls it.
  // All checks come before the call, so a slot can count on complete stacks and on output layers
  // of one type.
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackFunction";
  if (!CheckOperator(object, output, name, err)) return;
  const int32_t type = output->layers[0]->pixelType;
  // The bound on type keeps the later look-up inside the slot table.
  if (type < 0 || type >= EGDA_STRING_SLOT_COUNT ||
      std::any_of(output->layers, output->layers + output->count,
                  [type](const Egda_BaseData *l) { return l->pixelType != type || !lower::ElementsFit(*l); })) {
    lower::Report(err, name, 3, "The output layers are not of one known pixel type");
    return;
  }
  if (arguments) {
    if (arguments->count < 0 || (arguments->count && !arguments->stacks)) {
      lower::Report(err, name, 4, "Invalid argument list");
      return;
    }
    for (int32_t s = 0; s < arguments->count; ++s) {
      const Egda_BaseDataStack *stack = arguments->stacks[s];
      if (!Complete(stack)) {
        lower::Report(err, name, 4, "Invalid argument stack %d", s);
        return;
      }
      // One layer serves all output layers, as in LayerFor; otherwise there must be at least one
      // for each. With three output layers, 1 and 3 are accepted and 2 is refused.
      if (stack->count != 1 && stack->count < output->count) {
        lower::Report(err, name, 5, "Argument stack %d has %d layers for %d output layers", s,
                      stack->count, output->count);
        return;
      }
    }
  }
  // The checks above make layers[0] of the first argument stack present. If it holds strings, the
  // string slot is used whatever the output type is.
  const bool strings = arguments && arguments->count > 0 &&
                       arguments->stacks[0]->layers[0]->pixelType == EGDA_TYPE_STRING;
  const int32_t slot = strings ? EGDA_TYPE_STRING : type;
  const Egda_SlotFunction function = object->slots[slot].function;
  if (!function) {
    lower::Report(err, name, 6, "The operator has no function for pixel type %s", PixelTypeName(slot));
    return;
  }
  // The slot gets a report of its own, which is then chained under this function's report, so the
  // caller sees both.
  lower::CalleeReport slotErr;
  reinterpret_cast<Egda_StringSlotFunction>(function)(output, arguments, &slotErr);
  if (slotErr)
    lower::ReportChained(err, slotErr, name, 7, "Error returned from the operator for pixel type %s",
                         PixelTypeName(slot));
} TAVIRON_GUARD_VOID(err)

void egda_BaseDataStackNeighbourhoodFunction(const Egda_StackFunction *object,
                                             Egda_BaseDataStack *output,
                                             Egda_ArgumentList *arguments,
                                             const Egda_Window *window,
                                             Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  // Runs a slot that looks at a window of cells around each output cell. After the checks, each
  // input layer and the mask get a border that fits the window, so the slot can read past their
  // edges. The slot works on temporary argument lists, and the caller's own arguments and window
  // are not changed.
  lower::Clear(err);
  constexpr const char *name = "egda_BaseDataStackNeighbourhoodFunction";
  if (!CheckOperator(object, output, name, err)) return;
  const Egda_BaseData &first = *output->layers[0];
  const int32_t type = first.pixelType, rows = first.rows, columns = first.columns;
  if (type < 0 || type >= EGDA_NEIGHBOURHOOD_SLOT_COUNT ||
      std::any_of(output->layers, output->layers + output->count,
                  [type](const Egda_BaseData *l) { return l->pixelType != type || !lower::ElementsFit(*l); })) {
    lower::Report(err, name, 3, "The output layers are not of one numeric pixel type");
    return;
  }
  if (std::any_of(output->layers, output->layers + output->count, [&](const Egda_BaseData *l) {
        return l->rows != rows || l->columns != columns || l->origin != l->data || !RowMajor(*l);
      })) {
    lower::Report(err, name, 4, "The output layers must be rasters of one size without a border");
    return;
  }
  // The window must contain the cell it is placed on: a width of 3 allows x from -2 to 0.
  // BorderedCopy relies on this for a border that is never negative.
  if (!window || window->width < 1 || window->height < 1 || window->x > 0 || window->y > 0 ||
      window->x < -(window->width - 1) || window->y < -(window->height - 1)) {
    lower::Report(err, name, 5, "Invalid window");
    return;
  }
  // The layers handed to the slot carry the window's border: their sizes must stay 32-bit.
  if (int64_t{rows} + window->height - 1 > INT32_MAX || int64_t{columns} + window->width - 1 > INT32_MAX) {
    lower::Report(err, name, 5, "Invalid window: %d x %d cells border layers of %d x %d beyond 32-bit sizes",
                  window->width, window->height, columns, rows);
    return;
  }
  const Egda_BaseDataStack *input = arguments && arguments->count > 0 && arguments->stacks ? arguments->stacks[0] : nullptr;
  if (!Complete(input)) {
    lower::Report(err, name, 6, "Invalid input stack");
    return;
  }
  if (std::any_of(input->layers, input->layers + input->count,
                  [type](const Egda_BaseData *l) { return l->pixelType != type || !lower::ElementsFit(*l); })) {
    lower::Report(err, name, 7, "The input layers must be of the output's pixel type %s", PixelTypeName(type));
    return;
  }
  if (input->count > output->count) {
    lower::Report(err, name, 8, "The input has %d layers for %d output layers", input->count, output->count);
    return;
  }
  for (int32_t i = 0; i < input->count; ++i)
    if (LayerFit(*input->layers[i], rows, columns, *window) == Fit::Wrong) {
      lower::Report(err, name, 9, "Input layer %d does not fit the output and the window", i);
      return;
    }
  // Arguments cannot be null here, because without them there is no input stack and the function
  // has returned above.
  const Egda_BaseData *mask = arguments->mask;
  if (mask && (mask->elementSize != 1 || LayerFit(*mask, rows, columns, *window) == Fit::Wrong)) {
    lower::Report(err, name, 10, "The mask does not fit the output and the window");
    return;
  }
  const Egda_SlotFunction function = object->slots[type].function;
  if (!function) {
    lower::Report(err, name, 11, "The operator has no function for pixel type %s", PixelTypeName(type));
    return;
  }

  // The layers the slot sees; copies made here are freed on every way out, an exception included
  // (room for them all is taken first, so keeping a copy never throws).
  std::vector<Egda_BaseData *> made;
  made.reserve(std::size_t(input->count) + 1);
  // Clears the list after deleting, so the second run from Releaser's destructor has nothing left
  // to free.
  auto release = [&made] {
    for (Egda_BaseData *m : made) egda_BaseDataDelete(m, nullptr);
    made.clear();
  };
  struct Releaser {
    decltype(release) &run;
    ~Releaser() { run(); }
  } releaser{release};
  // Returns the layer itself when it has its border already, otherwise a copy kept in made.
  // Callers need not free either.
  auto bordered = [&](Egda_BaseData *layer) -> Egda_BaseData * {
    if (LayerFit(*layer, rows, columns, *window) == Fit::Bordered) return layer;
    Egda_BaseData *copy = BorderedCopy(*layer, *window, err);
    if (copy) made.push_back(copy);
    return copy;
  };
  std::vector<Egda_BaseData *> inputLayers(std::size_t(input->count));
  for (int32_t i = 0; i < input->count; ++i)
    if (!(inputLayers[i] = bordered(input->layers[i]))) {
      lower::Report(err, name, 12, "Error returned from egda_BaseDataCreate");
      release();
      return;
    }
  Egda_BaseData *slotMask = nullptr;
  if (mask && !(slotMask = bordered(const_cast<Egda_BaseData *>(mask)))) {
    lower::Report(err, name, 12, "Error returned from egda_BaseDataCreate");
    release();
    return;
  }
  // Borrows its layers, some of them the caller's own, and lives only for this call. inputLayers
  // must stay unchanged while it is used.
  Egda_BaseDataStack slotInput{input->count, 0, inputLayers.data()};
  std::vector<Egda_BaseDataStack *> stacks(arguments->stacks, arguments->stacks + arguments->count);
  // Only the first stack is replaced, in a copy of the pointer list; the other argument stacks
  // reach the slot as the caller gave them.
  stacks[0] = &slotInput;
  Egda_ArgumentList slotArguments{arguments->count, stacks.data(), slotMask};
  Egda_Window slotWindow = *window;
  lower::CalleeReport slotErr;
  reinterpret_cast<Egda_NeighbourhoodSlotFunction>(function)(output, &slotArguments, &slotWindow, options, &slotErr);
  // The copies are freed as soon as the slot returns, before its error is looked at.
  release();
  if (slotErr)
    lower::ReportChained(err, slotErr, name, 13, "%s", (lower::Format("Error returned from the operator for pixel type %s", PixelTypeName(type))).c_str());
} TAVIRON_GUARD_VOID(err)

const Egda_OrderFunction *emsc_AddressOf_egda_GpfOrder(void) try { return kOrderTable.data(); } TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_SaoLUTtransformation(void) try {
  // Four reference words, all holding the slot table.
  static const std::array<Egda_StackFunctionSlot, EGDA_STRING_SLOT_COUNT> slots =
      MakeLutTable(std::make_integer_sequence<int32_t, EGDA_STRING_SLOT_COUNT>{});
  // The slot table is static as well, because the object keeps only a pointer to it.
  static const Egda_StackFunction object[4] = {{slots.data()}, {slots.data()}, {slots.data()}, {slots.data()}};
  return object;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
