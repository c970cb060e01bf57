// Legacy image files: the format's designs, create, open, close, header rewrite and band-line
// reads and writes.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e7xi.h"
#include "e7xi_internal.h"
#include "efio.h"
#include "eimg.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;
namespace record = taviron::record;

namespace taviron::e7xi {

const Designs *FormatDesigns(const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  static std::mutex mutex;
  static Designs designs;
  static Emif_Dictionary *dictionary = nullptr;
  static bool defined = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (defined) return &designs;
  lower::CalleeReport inner;
  if (!dictionary && !(dictionary = emif_DictionaryCreate(&inner))) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function emif_DictionaryCreate");
    return nullptr;
  }
  const std::pair<const record::Design *, const Emif_Design **> order[] = {
      {&kHeader, &designs.header},       {&kTrailerLAN, &designs.trailerLAN}, {&kTrailerGIS, &designs.trailerGIS},
      {&kClassName, &designs.className}, {&kDSCTable, &designs.dscTable},     {&kMifShort, &designs.mifshort},
      {&kMifFloat, &designs.miffloat}};
  for (const auto &[design, slot] : order)
    if (!(*slot = record::Define(*design, dictionary, &inner))) {
      lower::ReportChained(err, inner, reporter, code, "Error defining the design %s", design->name);
      return nullptr;
    }
  defined = true;
  return &designs;
}

void SetPacking(E7xi_File &file) {
  const Packing &packing = kPackings[file.header.ipack];
  file.ipack = file.header.ipack;
  file.bitsPerPixel = packing.bits;
  file.bytesPerPixel = packing.bytes;
  file.pixelType = packing.pixelType;
  file.bytesPerLine = file.header.rcols * packing.bytes;
  file.bytesPerRow = file.header.nbands * file.bytesPerLine;
}

bool CompanionName(const char *path, const char *extension, char **name, bool *isLAN) {
  std::vector<char> stem(std::strlen(path) + 2), ext(std::strlen(path) + 2);
  lower::CalleeReport inner;
  if (efio_FileNameParse(path, &inner, EFIO_PART_DIRECTORY | EFIO_PART_STEM, stem.data(),
                         static_cast<int32_t>(stem.size())) != 0 ||
      efio_FileNameParse(path, &inner, EFIO_PART_EXTENSION, ext.data(), static_cast<int32_t>(ext.size())) != 0) {
    // A name without an extension: the whole name is the stem.
    inner.Drop();
    std::strcpy(stem.data(), path);
    ext[0] = '\0';
  }
  if (isLAN) *isLAN = std::strcmp(ext.data(), ".lan") == 0;
  const std::string companion = std::string(stem.data()) + extension;
  *name = lower::HeapCopy(companion.data(), companion.size());
  return *name != nullptr;
}

bool ReadRecordAt(FILE *file, int64_t offset, const Emif_Design *design, void *record, const char *reporter,
                  int32_t seekCode, int32_t readCode, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (efio_Seek(file, offset, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, reporter, seekCode, "Error reported by function efio_Seek");
    return false;
  }
  if (!emif_ConvertToHost(file, 0, design, record, &inner)) {
    lower::ReportChained(err, inner, reporter, readCode, "Error reported by function emif_ConvertToHost");
    return false;
  }
  return true;
}

int64_t SizeOf(FILE *file) {
  struct stat st;
  if (std::fflush(file) != 0 || fstat(fileno(file), &st) != 0) return -1;
  return st.st_size;
}

int64_t ReadAt(FILE *file, int64_t position, void *bytes, int64_t count) {
  if (std::fflush(file) != 0) return -1;
  int64_t moved = 0;
  while (moved < count) {
    const ssize_t n = ::pread(fileno(file), static_cast<char *>(bytes) + moved, static_cast<std::size_t>(count - moved),
                              static_cast<off_t>(position + moved));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    moved += n;
  }
  return moved;
}

int64_t WriteAt(FILE *file, int64_t position, const void *bytes, int64_t count) {
  if (std::fflush(file) != 0) return -1;
  int64_t moved = 0;
  while (moved < count) {
    const ssize_t n = ::pwrite(fileno(file), static_cast<const char *>(bytes) + moved,
                               static_cast<std::size_t>(count - moved), static_cast<off_t>(position + moved));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    moved += n;
  }
  return moved;
}

} // namespace taviron::e7xi

using namespace taviron::e7xi;

namespace {

// Pixels move in half bytes: pixel positions are counted in them, exactly, in 64 bits.
int64_t NibblesPerPixel(const E7xi_File &file) { return file.bitsPerPixel / 4; }
int64_t PixelNibble(const E7xi_File &file, int32_t band, int32_t column, int32_t row) {
  const int64_t columns = file.header.rcols;
  return 2 * int64_t{E7XI_HEADER_SIZE} +
         (band * columns + int64_t{row} * file.header.nbands * columns + column) * NibblesPerPixel(file);
}

// Bytes of image data a header describes (header included), or -1 when they pass 2^62.
int64_t DataSize(int32_t bits, int64_t bands, int64_t columns, int64_t rows) {
  const unsigned __int128 nibbles =
      static_cast<unsigned __int128>(bits / 4) * static_cast<uint64_t>(bands) * static_cast<uint64_t>(columns) *
      static_cast<uint64_t>(rows);
  if (nibbles > (static_cast<unsigned __int128>(1) << 63)) return -1;
  return E7XI_HEADER_SIZE + static_cast<int64_t>((nibbles + 1) / 2);
}

// The line design of the file's pixel type and width.
Emif_Design *LineDesign(const E7xi_File &file, Eerr_ErrorReport **err) {
  const int32_t type = emsc_AddressOf_emif_Type()[file.pixelType];
  return emif_DesignCreate(nullptr, "Line data", err, EMIF_FIXED_ARRAY + type, "data", file.header.rcols, 0);
}

// Band-line reads of 8- and 16-bit data take the file a window of 1 MiB at a time (one system
// call), so that reading line after line costs what reading the file does. Every write through
// the record drops the window.
constexpr int64_t kWindowBytes = int64_t{1} << 20;
struct ReadWindow {
  int64_t start;
  int64_t length;
  int64_t capacity; // the window of a small image holds all of it
  // Its capacity bytes follow it in the same block.
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

void DropWindow(E7xi_File &file) {
  if (file.readAhead) static_cast<ReadWindow *>(file.readAhead)->length = 0;
}

// Reads count bytes at position through the file's window: the bytes moved, or -1 with errno.
int64_t ReadThroughWindow(E7xi_File &file, int64_t position, uint8_t *out, int64_t count) {
  if (count > kWindowBytes / 4) return ReadAt(file.file, position, out, count);
  if (!file.readAhead) {
    const int64_t data = DataSize(file.bitsPerPixel, file.header.nbands, file.header.rcols, file.header.rows);
    const int64_t capacity = std::clamp<int64_t>(data - E7XI_HEADER_SIZE, count, kWindowBytes);
    if ((file.readAhead = emsc_HeapMalloc(sizeof(ReadWindow) + static_cast<std::size_t>(capacity))))
      static_cast<ReadWindow *>(file.readAhead)->capacity = capacity;
  }
  auto *window = static_cast<ReadWindow *>(file.readAhead);
  if (!window) return ReadAt(file.file, position, out, count); // without room, line by line
  if (position < window->start || position + count > window->start + window->length) {
    window->length = 0;
    const int64_t read = ReadAt(file.file, position, window->Bytes(), window->capacity);
    if (read < 0) return -1;
    window->start = position;
    window->length = read;
  }
  const int64_t available = std::min(count, window->start + window->length - position);
  std::memcpy(out, window->Bytes() + (position - window->start), static_cast<std::size_t>(available));
  return available;
}

// Frees the record and closes its companions: false (with the report) when one of them could not
// be closed.
bool Release(E7xi_File *file, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  bool closed = true;
  emsc_HeapFree(file->readAhead);
  eprj_MapInfoFree(&file->mapInfo);
  eimg_PixelRectDelete(file->line, nullptr);
  for (FILE *companion : {file->trailerFile, file->dscFile})
    if (companion && efio_Close(companion, &inner) != 0) {
      closed = false;
      lower::PassOn(err, inner);
    }
  emsc_HeapFree(file->path);
  emsc_HeapFree(file->trailerName);
  emsc_HeapFree(file->dscName);
  emif_DesignDestroy(file->lineDesign);
  emsc_HeapFree(file);
  return closed;
}

// A file being made: closed and freed (a created one also removed) unless kept. The map
// information stays the caller's until the file is handed out.
struct Held {
  E7xi_File *file;
  const char *created;
  E7xi_File *Keep() { return std::exchange(file, nullptr); }
  ~Held() {
    if (!file) return;
    if (created) file->mapInfo = nullptr;
    std::fclose(file->file);
    if (created) std::remove(created);
    Release(file, nullptr);
  }
};

// The line buffer and design of a file whose packing is set; false with a report (code).
bool MakeLine(E7xi_File &file, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (!(file.lineDesign = LineDesign(file, &inner))) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function emif_DesignCreate");
    return false;
  }
  if (!(file.line = eimg_PixelRectCreate(file.header.rcols, 1, file.pixelType, &inner))) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function eimg_PixelRectCreate");
    return false;
  }
  return true;
}

// The first `need` elements of the rectangle's first row (or column), contiguous: their address,
// or null when the rectangle cannot hold them as the file's pixels.
uint8_t *LineData(const E7xi_File &file, const Egda_BaseData *rect, int64_t need) {
  if (!rect || !rect->origin) return nullptr;
  const int32_t size = file.ipack == E7XI_PACK_16BIT ? 2 : 1;
  if (rect->elementSize != size) return nullptr;
  const bool rowMajor = rect->objectType == EGDA_SCALAR || rect->objectType == EGDA_RASTER;
  const int64_t room = rowMajor ? rect->columns : rect->rows;
  return room >= need ? rect->origin : nullptr;
}

// The checks shared by the line calls: 0 when the line lies in the file, else a report (code 1).
bool LineArguments(const E7xi_File *file, int32_t band, int32_t column, int32_t row, int32_t count,
                   const Egda_BaseData *rect, const char *reporter, Eerr_ErrorReport **err) {
  if (!file || !file->file) {
    lower::Report(err, reporter, 1, "Invalid file");
    return false;
  }
  const E7xi_Header &h = file->header;
  const bool packed = file->ipack == E7XI_PACK_4BIT;
  const bool fits = band >= 0 && band < h.nbands && row >= 0 && row < h.rows && column >= 0 &&
                    (packed ? count >= 0 && column <= h.rcols - count : column == 0);
  if (!fits) {
    // The last column asked for in 64 bits: a column or count near the ends of the 32-bit range
    // gives one beyond it.
    const int64_t last = int64_t{column} + (packed ? count : h.rcols) - 1;
    lower::Report(err, reporter, 1,
                  "Band %d, row %d, columns %d to %lld are outside the image of %d bands, %d x %d", band, row,
                  column, static_cast<long long>(last), h.nbands, h.rcols, h.rows);
    return false;
  }
  if (!LineData(*file, rect, packed ? count : h.rcols)) {
    lower::Report(err, reporter, 2, "The pixel rectangle cannot hold the line");
    return false;
  }
  return true;
}

// Per-thread room for packed half-byte lines.
std::vector<uint8_t> &PackedBuffer(std::size_t bytes) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer;
}

} // namespace

extern "C" {

E7xi_File *e7xi_FileCreate(const char *path, int32_t ipack, int32_t nbands, int32_t columns, int32_t rows,
                           Eprj_MapInfo *mapInfo, Eint_InitToolkitData *context, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_FileCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  if (path && efio_FileExists(path, &inner) == 1) {
    lower::Report(err, kReporter, 1, "File \"%s\" already exists", path);
    return nullptr;
  }
  inner.Drop();
  const bool valid = path && *path && ValidPacking(ipack) && nbands >= 1 && nbands <= UINT16_MAX && columns >= 1 &&
                     rows >= 1 && DataSize(kPackings[ipack].bits, nbands, columns, rows) > 0;
  if (!valid) {
    lower::Report(err, kReporter, 3, "Invalid image: packing %d, %d bands, %d x %d", ipack, nbands, columns, rows);
    return nullptr;
  }
  auto *file = static_cast<E7xi_File *>(emsc_HeapMalloc(sizeof(E7xi_File)));
  if (!file) {
    lower::Report(err, kReporter, 4, "Out of memory creating \"%s\"", path);
    return nullptr;
  }
  if (!(file->file = efio_Open(path, "w+b", &inner))) {
    emsc_HeapFree(file);
    lower::ReportChained(err, inner, kReporter, 2, "Unable to create file \"%s\"", path);
    return nullptr;
  }
  // Until it is handed out, a failure (or an exception) closes the file and removes it.
  Held held{file, path};
  auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, kReporter, code, "%s \"%s\"", message, path);
    return nullptr;
  };
  bool isLAN = false;
  if (!(file->path = lower::HeapCopy(path, std::strlen(path))) ||
      !CompanionName(path, ".sta", &file->trailerName, &isLAN))
    return fail(4, "Out of memory creating");
  file->isLAN = isLAN;
  if (!isLAN) {
    // The ".sta" name goes before the ".trl" one is made: a name that cannot be made (memory that
    // runs out) leaves none, never the one freed here for the clean-up to free again.
    emsc_HeapFree(std::exchange(file->trailerName, nullptr));
    if (!CompanionName(path, ".trl", &file->trailerName, nullptr)) return fail(4, "Out of memory creating");
  }
  if (!FormatDesigns(kReporter, 4, &inner)) return fail(4, "Unable to define the designs for");
  E7xi_Header &h = file->header;
  std::memcpy(h.hdword, kHeadWord, kHeadWordSize);
  h.ipack = static_cast<uint16_t>(ipack);
  h.nbands = static_cast<uint16_t>(nbands);
  h.rcols = columns;
  h.rows = rows;
  h.rx = h.ry = 1;
  h.xcell = h.ycell = 1.0f;
  SetPacking(*file);

  // The full size first: zeros from the end of the data to a multiple of 512, "LNB" last.
  const int64_t data = DataSize(file->bitsPerPixel, nbands, columns, rows);
  file->paddedSize = (data + kPadding - 1) / kPadding * kPadding;
  static const char zeros[kPadding] = {};
  const int32_t pad = static_cast<int32_t>(file->paddedSize - data);
  if (efio_Seek(file->file, data, SEEK_SET, &inner) < 0 ||
      (pad > 0 && efio_WriteSeq(file->file, zeros, pad, &inner) != pad) ||
      efio_Seek(file->file, file->paddedSize - 3, SEEK_SET, &inner) < 0 ||
      efio_WriteSeq(file->file, kPaddingMark, 3, &inner) != 3)
    return fail(5, "Unable to write the padding of");
  if (e7xi_ReWriteHeader(file, &inner) != 0) return fail(6, "Unable to write the header of");
  if (!MakeLine(*file, kReporter, 7, &inner)) return fail(7, "Unable to prepare the lines of");

  // The map fields; their warnings and failures leave the file in file coordinates.
  e7x_MapInfo7xExport(mapInfo, context, &h, nullptr);
  if (e7xi_ReWriteHeader(file, &inner) != 0) return fail(8, "Unable to write the header of");
  // A trailer left beside the path by an image of that name that is gone would be read as this
  // image's statistics, colours and class names: the new image has none until it writes them.
  if (::unlink(file->trailerName) != 0 && errno != ENOENT) {
    lower::Report(err, kReporter, 9, "Unable to remove the trailer \"%s\" of an earlier image: %s", file->trailerName,
                  std::strerror(errno));
    return nullptr;
  }
  file->mapInfo = mapInfo;
  file->context = context;
  file->band = 0;
  return held.Keep();
} TAVIRON_GUARD(err, nullptr)

E7xi_File *e7xi_FileOpen(const char *path, const char *mode, Eint_InitToolkitData *context,
                         Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_FileOpen";
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!path || efio_FileExists(path, &inner) != 1) return nullptr;
  // The image is there to be read (or changed in place): a mode that would empty it, or send
  // every write past its end, is refused before the file is touched.
  if (mode && mode[0] != 'r') {
    lower::Report(err, kReporter, 1, "Unable to open file \"%s\" with mode \"%s\": the image would be emptied or appended to",
                  path, mode);
    return nullptr;
  }
  auto *file = static_cast<E7xi_File *>(emsc_HeapMalloc(sizeof(E7xi_File)));
  if (!file || !(file->file = lower::OpenRegularInput(path, mode ? mode : "r", &inner))) {
    emsc_HeapFree(file);
    lower::ReportChained(err, inner, kReporter, 1, "Unable to open file \"%s\"", path);
    return nullptr;
  }
  Held held{file, nullptr};
  auto fail = [&](int32_t code, const char *format, auto... values) {
    lower::ReportChained(err, inner, kReporter, code, format, values...);
    return nullptr;
  };
  bool isLAN = false;
  if (!(file->path = lower::HeapCopy(path, std::strlen(path))) ||
      !CompanionName(path, ".sta", &file->trailerName, &isLAN) ||
      !CompanionName(path, ".dsc", &file->dscName, nullptr))
    return fail(1, "Unable to open file \"%s\"", path);
  file->isLAN = isLAN;
  if (!isLAN) {
    emsc_HeapFree(std::exchange(file->trailerName, nullptr)); // as for a created file
    if (!CompanionName(path, ".trl", &file->trailerName, nullptr)) return fail(1, "Unable to open file \"%s\"", path);
  }
  // Companions that are there are opened for reading; the others are left out, and so is one
  // that is no regular file (a pipe is never waited on for a writer). An image opened for update
  // has its trailer opened for update too (for reading alone when it cannot be written), and
  // keeps the name of a trailer that is not there yet, which a write of the trailer makes.
  const bool update = mode && std::strchr(mode, '+');
  for (auto [handle, name] : {std::pair{&file->trailerFile, &file->trailerName}, {&file->dscFile, &file->dscName}}) {
    bool absent = false;
    if (update && handle == &file->trailerFile) {
      const int fd = lower::OpenRegularFile(*name, O_RDWR);
      absent = fd < 0 && errno == ENOENT;
      if (fd >= 0 && !(*handle = ::fdopen(fd, "r+b"))) ::close(fd);
    }
    if (!*handle && !absent) *handle = lower::OpenRegularStream(*name);
    if (!*handle && !absent) {
      emsc_HeapFree(*name);
      *name = nullptr;
    }
  }
  const Designs *designs = FormatDesigns(kReporter, 2, &inner);
  if (!designs || !ReadRecordAt(file->file, 0, designs->header, &file->header, kReporter, 2, 2, &inner) ||
      std::memcmp(file->header.hdword, kHeadWord, kHeadWordSize) != 0)
    return fail(2, "Invalid header in file \"%s\"", path);
  const E7xi_Header &h = file->header;
  inner.Drop();
  if (!ValidPacking(h.ipack)) return fail(3, "Invalid packing %d in file \"%s\"", int{h.ipack}, path);
  if (h.rcols < 1 || h.rows < 1 || h.nbands < 1)
    return fail(4, "Invalid size of %d bands of %d x %d pixels in file \"%s\"", int{h.nbands}, h.rcols, h.rows, path);
  SetPacking(*file);
  const int64_t data = DataSize(file->bitsPerPixel, h.nbands, h.rcols, h.rows);
  const int64_t size = SizeOf(file->file);
  if (data < 0 || size < data)
    return fail(5, "File \"%s\" of %lld bytes is shorter than its image data of %lld bytes", path,
                static_cast<long long>(size), static_cast<long long>(data));
  if (!MakeLine(*file, kReporter, 6, &inner)) return fail(6, "Unable to read lines of file \"%s\"", path);
  lower::CalleeReport ignored; // the file reads without map information
  file->mapInfo = e7xi_MapInfo7xImport(context, &file->header, nullptr, &ignored);
  if (ignored) eprj_MapInfoFree(&file->mapInfo);
  file->context = context;
  file->band = 0;
  return held.Keep();
} TAVIRON_GUARD(err, nullptr)

int32_t e7xi_FileClose(E7xi_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) return 0;
  lower::CalleeReport inner;
  FILE *image = file->file;
  // A companion that cannot be closed fails the close as the image would.
  const bool companions = Release(file, err);
  const int32_t closed = image ? efio_Close(image, &inner) : 0;
  if (closed != 0) lower::PassOn(err, inner);
  return closed != 0 || !companions ? -1 : 0;
} TAVIRON_GUARD(err, -1)

int32_t e7xi_ReWriteHeader(E7xi_File *file, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ReWriteHeader";
  lower::Clear(err);
  lower::CalleeReport inner;
  const Designs *designs = file && file->file ? FormatDesigns(kReporter, 1, &inner) : nullptr;
  if (!designs) {
    lower::ReportChained(err, inner, kReporter, 1, "Invalid file");
    return -1;
  }
  DropWindow(*file);
  if (efio_Seek(file->file, 0, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported by function efio_Seek");
    return -1;
  }
  if (emif_ConvertToMIF(file->file, 0, designs->header, &file->header, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function emif_ConvertToMIF");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t e7xi_ReadLine(E7xi_File *file, int32_t band, int32_t column, int32_t row, Egda_BaseData *rect, int32_t count,
                      Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ReadLine";
  lower::Clear(err);
  if (!LineArguments(file, band, column, row, count, rect, kReporter, err)) return -1;
  uint8_t *out = rect->origin;
  const int64_t nibble = PixelNibble(*file, band, column, row);
  lower::CalleeReport inner;
  if (file->ipack != E7XI_PACK_4BIT) {
    // A whole band-line, in the line design's external form (little-endian).
    const int64_t bytes = int64_t{file->header.rcols} * NibblesPerPixel(*file) / 2;
    const int64_t read = ReadThroughWindow(*file, nibble / 2, out, bytes);
    if (read != bytes) {
      lower::Report(err, kReporter, read < 0 ? 3 : 4, "Band %d of row %d of \"%s\" %s", band + 1, row, file->path,
                    read < 0 ? std::strerror(errno) : "is cut short");
      return -1;
    }
    if constexpr (std::endian::native == std::endian::big)
      if (file->ipack == E7XI_PACK_16BIT)
        for (int64_t i = 0; i < bytes; i += 2) std::swap(out[i], out[i + 1]);
    return 0;
  }
  if (count == 0) return 0;
  // Half bytes from `nibble` on: an even one is the low half of its byte, an odd one the high.
  const int64_t first = nibble / 2, last = (nibble + count - 1) / 2;
  const auto bytes = static_cast<int32_t>(last - first + 1);
  std::vector<uint8_t> &packed = PackedBuffer(static_cast<std::size_t>(bytes));
  const int64_t read = ReadThroughWindow(*file, first, packed.data(), bytes);
  if (read != bytes) {
    lower::Report(err, kReporter, read < 0 ? 3 : 4, "Band %d of row %d of \"%s\" %s", band + 1, row, file->path,
                  read < 0 ? std::strerror(errno) : "is cut short");
    return -1;
  }
  // The first pixel may be a high half; then the pixels go in pairs, low half first.
  const uint8_t *from = packed.data();
  int32_t i = 0;
  if (nibble & 1) out[i++] = static_cast<uint8_t>(*from++ >> 4);
  for (; i + 1 < count; i += 2, ++from) {
    out[i] = static_cast<uint8_t>(*from & 0x0f);
    out[i + 1] = static_cast<uint8_t>(*from >> 4);
  }
  if (i < count) out[i] = static_cast<uint8_t>(*from & 0x0f);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t e7xi_WriteLine(E7xi_File *file, int32_t band, int32_t column, int32_t row, const Egda_BaseData *rect,
                       int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_WriteLine";
  lower::Clear(err);
  if (!LineArguments(file, band, column, row, count, rect, kReporter, err)) return -1;
  const uint8_t *in = rect->origin;
  const int64_t nibble = PixelNibble(*file, band, column, row);
  DropWindow(*file);
  lower::CalleeReport inner;
  auto failed = [&](int32_t code, const char *what) {
    lower::ReportChained(err, inner, kReporter, code, "Unable to %s band %d of row %d of \"%s\"", what, band + 1, row,
                         file->path);
    return -1;
  };
  if (file->ipack != E7XI_PACK_4BIT) {
    const int64_t bytes = int64_t{file->header.rcols} * NibblesPerPixel(*file) / 2;
    const uint8_t *data = in;
    if constexpr (std::endian::native == std::endian::big) {
      if (file->ipack == E7XI_PACK_16BIT) {
        std::vector<uint8_t> &swapped = PackedBuffer(static_cast<std::size_t>(bytes));
        for (int64_t i = 0; i < bytes; i += 2) {
          swapped[i] = in[i + 1];
          swapped[i + 1] = in[i];
        }
        data = swapped.data();
      }
    }
    if (WriteAt(file->file, nibble / 2, data, bytes) != bytes) {
      lower::Report(&inner, "pwrite", 1, "%s", std::strerror(errno));
      return failed(4, "write");
    }
    return 0;
  }
  if (count == 0) return 0;
  const int64_t first = nibble / 2, last = (nibble + count - 1) / 2;
  const auto bytes = static_cast<int32_t>(last - first + 1);
  const int64_t odd = nibble & 1;
  const bool partialLast = ((odd + count) & 1) != 0;
  std::vector<uint8_t> &packed = PackedBuffer(static_cast<std::size_t>(bytes));
  std::memset(packed.data(), 0, static_cast<std::size_t>(bytes));
  if (efio_Flush(file->file, &inner) != 0) return failed(3, "position");
  // The halves of the first and last bytes that the line does not cover keep their values.
  uint8_t kept = 0;
  if (odd) {
    if (efio_ReadDirect(file->file, first, &kept, 1, &inner) != 1) return failed(4, "read the first byte of");
    packed[0] = kept & 0x0f;
  }
  if (partialLast) {
    if (efio_ReadDirect(file->file, last, &kept, 1, &inner) != 1) return failed(4, "read the last byte of");
    packed[static_cast<std::size_t>(bytes - 1)] |= kept & 0xf0;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int64_t n = odd + i;
    const uint8_t value = in[i] & 0x0f;
    packed[static_cast<std::size_t>(n >> 1)] |= (n & 1) ? static_cast<uint8_t>(value << 4) : value;
  }
  if (efio_Seek(file->file, first, SEEK_SET, &inner) < 0) return failed(3, "position");
  if (efio_FileWriteSequential(file->file, packed.data(), bytes, &inner) != bytes) return failed(4, "write");
  if (efio_Flush(file->file, &inner) != 0) return failed(4, "write");
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
