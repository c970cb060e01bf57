// The strip file of device type 1. While a drawing draws, every run, dot and anti-aliased pixel is
// recorded with its colour in a temporary file, cut into horizontal strips of the image; when the
// drawing ends the file is burnt into the target strip by strip through getBlock and putBlock.
//
// File layout (little-endian, packed): a 152-byte header, a directory of 12 bytes per strip,
// then record blocks as strip buffers are flushed and, at release, one block list per strip.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "eevg.h"
#include "eevg_htf.h"
#include "eevg_internal.h"
#include "efio.h"
#include "emsc.h"
#include "internal.h"
#include "regular_file.h"

namespace lower = taviron::lower;

namespace {

// The 152 bytes are 24 bytes of fixed fields followed by the 128-byte text of kTextSize, which
// starts at offset 24.
constexpr int32_t kHeaderSize = 152;
// A directory entry holds the offset of the strip's block list (4 bytes), its first row (2), its
// row count (2) and its block count (2); the code does not set the last two bytes.
constexpr int32_t kDirectoryEntrySize = 12;
// A list entry holds a block's offset (4 bytes) and its length (2); the last two bytes are not
// set.
constexpr int32_t kListEntrySize = 8;
constexpr int32_t kTextSize = 128;
// A colour record is the type byte 1 and three component bytes. In pseudo-colour the first
// component is the index and the burn-in ignores the other two.
constexpr int32_t kColourRecord = 4;
// The largest record without its coverage bytes: type (1), x (2), row (2) and count (2).
constexpr int32_t kLargestFixedRecord = 7;
// The one mode with which eevg_Open creates or empties a file; every other value opens for
// reading.
constexpr int32_t kCreateMode = 770;

// One block written for a strip: where it lies in the file and its length.
struct HtfBlock {
  uint32_t offset;
  // Sixteen bits are enough because a block is one flushed buffer, and eevg_HtfInit refuses
  // buffers above 65535 bytes.
  uint16_t length;
};

// The writer's state for one strip. Records gather in buffer up to fill; a flush appends them to
// the file as one block, notes it in blocks and sets fill back to 0. The buffer keeps its size,
// while blocks grows by reallocation.
struct HtfStrip {
  uint8_t *buffer;
  int32_t fill;
  int32_t colour[3]; // the colour in force at the end of the buffer, while it is not empty
  HtfBlock *blocks;
  int32_t blockCount;
  int32_t blockCapacity;
};

// Keeps the low 16 bits, so callers must hold values within 0 to 65535; 300 is stored as the bytes
// 44 and 1.
void Put16(uint8_t *at, int32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
int32_t Get16(const uint8_t *at) { return at[0] | (at[1] << 8); }
// Each byte is widened to unsigned before the shift, since a top byte of 128 or more shifted by 24
// would not fit a signed int.
uint32_t Get32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The open files of the wrappers, by handle.
std::mutex fileMutex;
// A handle is an index into this table. A closed file leaves a null slot that the next Register
// reuses, so an old handle value may later name another file.
std::vector<FILE *> files;

// The lock covers the lookup alone. The stream is used after it is released, so a handle must not
// be closed while another thread still reads or writes through it.
FILE *FileOf(int32_t handle) {
  std::lock_guard<std::mutex> lock(fileMutex);
  if (handle < 0 || static_cast<std::size_t>(handle) >= files.size()) return nullptr;
  return files[handle];
}

// The handle of an open file, which the table holds from now on; -1 (the file closed) when no
// handle is left.
int32_t Register(FILE *file) {
  std::lock_guard<std::mutex> lock(fileMutex);
  auto slot = std::find(files.begin(), files.end(), nullptr);
  if (slot != files.end()) {
    *slot = file;
    return static_cast<int32_t>(slot - files.begin());
  }
  // An index has to fit int32_t. The stream is closed here because the caller has already handed
  // it over.
  if (files.size() >= static_cast<std::size_t>(INT32_MAX)) {
    efio_Close(file, nullptr);
    return -1;
  }
  files.push_back(file);
  return static_cast<int32_t>(files.size() - 1);
}

// The handle of a strip file made at the name now, for reading and writing, readable by its owner
// only; -1 when anything stands at the name already. The name is one of the shared temporary
// folder, so a link or a file planted there is neither followed nor emptied.
int32_t CreateStripFile(const char *name) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program that this process executes.
  const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // From a successful fdopen on, the descriptor belongs to the stream, so the later error paths
  // close the stream and not fd as well. The "w" of the mode does not truncate here, and the file
  // is new and empty anyway.
  FILE *file = ::fdopen(fd, "w+b");
  if (!file) {
    ::close(fd);
    ::unlink(name);
    return -1;
  }
  int32_t handle = -1;
  try {
    // Register may throw when the table has to grow. The table does not hold the stream then, so
    // it is closed here before the exception goes on.
    handle = Register(file);
  } catch (...) {
    std::fclose(file);
    ::unlink(name);
    throw;
  }
  // Register has already closed the stream when it returns -1, so just the name is left to remove.
  if (handle < 0) ::unlink(name);
  return handle;
}

} // namespace

// The writer's control record.
struct Eevg_HtfControl {
  // The header as it is written to the file; eevg_HtfInit fills it once.
  uint8_t header[kHeaderSize];
  // The directory in memory. Block counts are updated at each flush and list offsets at release,
  // when the whole of it is written over the first copy in the file.
  uint8_t *directory;
  int32_t handle;
  int32_t directorySize;
  HtfStrip *strips;
  int32_t stripCount;
  // The strip of the latest record, -1 before the first. eevg_StoreColor writes to this strip, so
  // it must be set before that call.
  int32_t current;
  // The strip of the record before, compared with the current one to decide whether the colour
  // must be stored again.
  int32_t previous;
  // The colour for the records to come, set by eevg_HtfColor. It may differ from the colour at the
  // end of a strip's buffer until the next record goes there.
  int32_t colour[3];
  int32_t stripRows;
  int32_t bufferSize;
  // A buffer filled to this level or beyond is flushed before the next record. Below it there is
  // room for a colour record and the largest fixed record.
  int32_t threshold;
  int32_t width;
  int32_t height;
  int32_t bandCount;
};

extern "C" {

int32_t eevg_Open(const char *name, int32_t mode) try {
  if (!name) return -1;
  // Only a regular file is opened for reading: a pipe is never waited on for a writer, and a
  // folder or a device gives no handle.
  FILE *file = mode == kCreateMode ? efio_Open(name, "w+b", nullptr) : lower::OpenRegularStream(name);
  if (!file) return -1;
  try {
    // On -1 the stream has been closed by Register, so nothing is left to release here.
    return Register(file);
  } catch (...) {
    std::fclose(file);
    throw;
  }
} TAVIRON_GUARD_QUIET(-1)

int32_t eevg_Close(int32_t handle) try {
  FILE *file = nullptr;
  {
    // The slot is emptied under the lock before the stream is closed, so of two calls with the
    // same handle one gets the stream and the other returns -1. The close itself runs outside the
    // lock.
    std::lock_guard<std::mutex> lock(fileMutex);
    if (handle < 0 || static_cast<std::size_t>(handle) >= files.size() || !files[handle]) return -1;
    file = files[handle];
    files[handle] = nullptr;
  }
  return efio_Close(file, nullptr) == 0 ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eevg_Read(int32_t handle, void *buffer, int32_t count) try {
  FILE *file = FileOf(handle);
  if (!file || !buffer || count < 0) return -1;
  return efio_ReadSeq(file, buffer, count, nullptr);
} TAVIRON_GUARD_QUIET(-1)

int32_t eevg_Write(int32_t handle, const void *buffer, int32_t count) try {
  FILE *file = FileOf(handle);
  if (!file || !buffer || count < 0) return -1;
  // Written through at once, so that a failure is seen by the write that caused it.
  const int32_t written = efio_WriteSeq(file, buffer, count, nullptr);
  if (written < 0 || efio_Flush(file, nullptr) != 0) return -1;
  return written;
} TAVIRON_GUARD_QUIET(-1)

int32_t eevg_Lseek(int32_t handle, int32_t offset, int32_t whence) try {
  // The whence values are 0 for the start, 1 for the current position and 2 for the end. The
  // result is the new position, so a seek by 0 from the end gives the file's size.
  FILE *file = FileOf(handle);
  if (!file || (whence != 0 && whence != 1 && whence != 2)) return -1;
  // A position past 2 GiB is refused: the file stays where it was, so that the reads and writes
  // after the refusal go on from there.
  const int64_t before = efio_Tell(file);
  if (before < 0) return -1;
  const int64_t position = efio_Seek(file, offset, whence, nullptr);
  if (position < 0) return -1;
  if (position > INT32_MAX) {
    efio_Seek(file, before, 0, nullptr);
    return -1;
  }
  return static_cast<int32_t>(position);
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"

namespace {

// Releases all that the control record owns but not the record itself, which the caller frees. The
// handle and pointers are reset, so a later call finds no open file and no strips to walk.
void FreeControlParts(Eevg_HtfControl *control) {
  if (control->handle >= 0) eevg_Close(control->handle);
  control->handle = -1;
  if (control->strips) {
    // The buffers and block tables are reached through the strips array, so they are freed before
    // it.
    for (int32_t i = 0; i < control->stripCount; ++i) {
      emsc_HeapFree(control->strips[i].buffer);
      emsc_HeapFree(control->strips[i].blocks);
    }
  }
  emsc_HeapFree(control->strips);
  control->strips = nullptr;
  emsc_HeapFree(control->directory);
  control->directory = nullptr;
}

// Writes count bytes at the end of the file; the offset where they start, or -1. The file is
// kept below 2 GiB so that every offset fits the directory's fields.
int64_t Append(Eevg_HtfControl *control, const void *bytes, int32_t count) {
  // The end is looked up for each append, because the file position is not tracked between calls.
  const int32_t end = eevg_Lseek(control->handle, 0, 2);
  if (end < 0 || end > INT32_MAX - count) return -1;
  // With a count of 0 nothing is written and the current end is returned; the block list of a
  // strip without records is handled this way at release.
  if (count > 0 && eevg_Write(control->handle, bytes, count) != count) return -1;
  return end;
}

// Appends one record to the strip of `row`, flushing the strip first when it is full.
int32_t AppendRecord(Eevg_HtfControl *control, const char *reporter, const char *failure,
                     uint8_t type, int32_t x, int32_t row, int32_t count, const uint8_t *coverage,
                     int32_t stride, Eerr_ErrorReport **err) {
  // Shared by the five record writers. The type is 2 for a run, 3 for a dot, 4 for a run with
  // coverage and 5 for a dot with coverage. For type 4, stride is the distance between coverage
  // bytes in the source: 1 for packed bytes, 4 for every fourth byte.
  lower::Clear(err);
  if (!control || !control->strips) {
    lower::Report(err, reporter, 1, "Invalid grid structure");
    return -1;
  }
  // The pixel writers clip to the image; what still lies outside is not recorded.
  if (row < 0 || row >= control->height || count <= 0) return 0;
  if (x < 0) {
    // Negated in 64 bits because the negative of the smallest int32_t does not fit 32 bits. With x
    // = -3 and count = 10, three pixels and their coverage are skipped and a run of 7 starts at
    // column 0.
    const int64_t skipped = -static_cast<int64_t>(x);
    if (skipped >= count) return 0;
    count -= static_cast<int32_t>(skipped);
    if (coverage) coverage += skipped * stride;
    x = 0;
  }
  if (x >= control->width) return 0;
  // Cuts the run at the right edge: x = 95 and count = 10 in an image 100 wide leave 5 pixels.
  // Since x is below the width, at least one remains.
  count = static_cast<int32_t>(std::min<int64_t>(count, control->width - x));

  const int32_t strip = row / control->stripRows;
  // Both fields are moved on before the flush and the colour test, because the test reads previous
  // and eevg_StoreColor writes to current.
  control->previous = control->current;
  control->current = strip;
  HtfStrip &entry = control->strips[strip];
  // A run with coverage needs one more byte per pixel. With a buffer of 1024 the threshold is
  // 1013, so for 100 pixels the limit is 913: at a fill of 912, the colour record (4) and the run
  // (107) end at 1023, which still fits.
  const int32_t limit = type == 4 ? control->threshold - count : control->threshold;
  // An empty buffer is not flushed even if the limit is zero or negative. It can take a run of
  // full width, because eevg_HtfInit demands width + 11 bytes.
  if (entry.fill > 0 && entry.fill >= limit) {
    // After a failed flush the new record is dropped as well, and the error is reported in the
    // caller's name instead of the flush's own.
    if (taviron::graphics::eevg_WriteStripBuffer(control, strip, nullptr) != 0) {
      lower::Report(err, reporter, 2, "%s", failure);
      return -1;
    }
  }
  // The colour is written when the strip changes, when the buffer is empty or when the colour
  // differs from the last one stored there. The test for an empty buffer makes each block start
  // with its own colour; entry.colour means nothing while fill is 0.
  if (strip != control->previous || entry.fill == 0 ||
      !std::equal(entry.colour, entry.colour + 3, control->colour))
    taviron::graphics::eevg_StoreColor(control, control->colour);

  // The common start of a record is type, x and row, 5 bytes. Clipping has kept x and row below
  // 65535, so both fit their 16-bit fields.
  uint8_t *at = entry.buffer + entry.fill;
  at[0] = type;
  Put16(at + 1, x);
  Put16(at + 3, row);
  int32_t length = 5;
  if (type == 2 || type == 4) {
    Put16(at + 5, count);
    length = 7;
  }
  if (type == 5) at[length++] = coverage[0];
  if (type == 4)
    for (int32_t k = 0; k < count; ++k) at[length++] = coverage[static_cast<int64_t>(k) * stride];
  entry.fill += length;
  return 0;
}

// The burn-in's view of the file.
struct BurnIn {
  // The record is allocated as raw memory, so these initialisers do not run there; eevg_Burnin
  // sets the handle itself and needs the pointers to come zeroed.
  int32_t handle = -1;
  uint8_t header[kHeaderSize];
  uint8_t *directory = nullptr;
  uint8_t *list = nullptr;
  // Room for the largest block; allocated at the first strip that has records and reused for the
  // later ones.
  uint8_t *block = nullptr;
  uint8_t *strip = nullptr;
  uint8_t *past = nullptr; // the columns of the last block past the image, per strip
};

// The planes go first because their pointers are read from the rectangle that is freed last.
void DeleteRect(Eevg_RGBPixelRect *&rect) {
  if (!rect) return;
  eimg_PixelRectDelete(rect->red, nullptr);
  eimg_PixelRectDelete(rect->green, nullptr);
  eimg_PixelRectDelete(rect->blue, nullptr);
  eevg_RGBPixelRectFree(&rect);
}

// Whether a strip copied to or from the device is one: rows x width pixels of planeCount planes a
// row within rowStride bytes, the last row with a 32-bit row number, copied in blocks at least a
// column wide.
bool StripFits(const uint8_t *strip, int32_t firstRow, int32_t rows, int32_t width, int32_t blockWidth,
               int32_t rowStride, int32_t planeCount) {
  // The products and sums are made in 64 bits, so large arguments fail the test instead of
  // wrapping around.
  return strip && rows >= 1 && width >= 1 && blockWidth >= 1 &&
         rowStride >= static_cast<int64_t>(width) * planeCount && int64_t{firstRow} + rows - 1 <= INT32_MAX;
}

// The planes of a block rectangle, or false when one is missing or too small.
bool Planes(Eevg_RGBPixelRect *rect, int32_t planeCount, int32_t columns, int32_t rows,
            Egda_BaseData *planes[3]) {
  if (!rect) return false;
  // All three entries are filled but just the first planeCount are checked, so a pseudo-colour
  // caller may use planes[0] alone. The pitch test also turns away negative pitches.
  planes[0] = rect->red;
  planes[1] = rect->green;
  planes[2] = rect->blue;
  for (int32_t p = 0; p < planeCount; ++p) {
    const Egda_BaseData *plane = planes[p];
    if (!plane || !plane->origin || plane->elementSize != 1 || plane->objectType != EGDA_RASTER ||
        plane->columns < columns || plane->rows < rows || plane->pitch < columns)
      return false;
  }
  return true;
}

// Reads the block list of the strip into burn->list; the number of blocks, or -1 with a report.
int32_t InitHTFStrips(BurnIn *burn, int32_t strip, int32_t fileSize, Eerr_ErrorReport **err) {
  static const char *reporter = "InitHTFStrips";
  const uint8_t *entry = burn->directory + static_cast<std::size_t>(strip) * kDirectoryEntrySize;
  const int32_t blockCount = Get16(entry + 8);
  // A strip without blocks returns before anything is read; burn->list may then still hold an
  // earlier strip's list and must not be used.
  if (blockCount == 0) return 0;
  emsc_HeapFree(burn->list);
  burn->list = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(blockCount) * kListEntrySize));
  if (!burn->list) {
    lower::Report(err, reporter, 1, "Out of memory for LDir structure");
    return -1;
  }
  const uint32_t listOffset = Get32(entry);
  // At most 65535 * 8 = 524280 bytes, well within int32_t.
  const int32_t bytes = blockCount * kListEntrySize;
  // The offset is compared as unsigned first. Once it is known not to exceed the file size, the
  // cast to int32_t cannot turn negative.
  if (listOffset > static_cast<uint32_t>(fileSize) || eevg_Lseek(burn->handle, static_cast<int32_t>(listOffset), 0) < 0 ||
      eevg_Read(burn->handle, burn->list, bytes) != bytes) {
    lower::Report(err, reporter, 2, "Error reading HTF file");
    return -1;
  }
  if (!burn->block) {
    // The size is the buffer size from the header; eevg_Burnin checks each block's length against
    // the same field before it reads into this memory.
    burn->block = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(Get16(burn->header + 22)) + 1));
    if (!burn->block) {
      lower::Report(err, reporter, 3, "Out of memory for HTF strip buffer");
      return -1;
    }
  }
  return blockCount;
}

// Applies one block's records to the image strip (rows firstRow to firstRow + rows - 1, bands
// of width bytes side by side in each row of stride bytes). Records are clipped to the strip's
// rows and the image's columns; false when a record runs past the end of the block.
bool ApplyBlock(const uint8_t *data, int32_t length, int32_t firstRow, int32_t rows, int32_t width,
                int32_t bands, int32_t stride, uint8_t *strip, uint8_t colour[3]) {
  // Bytes of each record type up to its variable part, indexed by type: colour 4, run 7, dot 5,
  // run with coverage 7 before the coverage bytes, dot with coverage 6. Entry 0 is a filler, as
  // types below 1 are skipped first.
  static const int32_t fixedLength[6] = {1, 4, 7, 5, 7, 6};
  int32_t at = 0;
  while (at < length) {
    const uint8_t type = data[at];
    // An unknown type byte is stepped over one byte at a time and is not an error.
    if (type < 1 || type > 5) {
      ++at;
      continue;
    }
    // The fixed part must lie within the block before the fields below are read, the count among
    // them.
    if (length - at < fixedLength[type]) return false;
    const uint8_t *record = data + at;
    if (type == 1) {
      // The colour is the caller's array, so it stays in force for the next block of the same
      // strip.
      colour[0] = record[1];
      colour[1] = record[2];
      colour[2] = record[3];
      at += 4;
      continue;
    }
    int32_t count = type == 2 || type == 4 ? Get16(record + 5) : 1;
    const uint8_t *coverage = type == 4 ? record + 7 : type == 5 ? record + 5 : nullptr;
    // A run with coverage grows by one byte per pixel, so a count of 20 makes 27 bytes. The second
    // length check covers these bytes before they are used.
    const int32_t recordLength = type == 4 ? 7 + count : fixedLength[type];
    if (length - at < recordLength) return false;
    // Moved on before the clipping below, so that a record outside the strip is still stepped over
    // whole. The length is that of the unclipped record.
    at += recordLength;
    const int32_t x = Get16(record + 1);
    // The file holds image rows; row 130 in a strip that starts at 128 becomes strip row 2.
    const int32_t row = Get16(record + 3) - firstRow;
    if (row < 0 || row >= rows || x >= width) continue;
    count = std::min(count, width - x);
    uint8_t *pixels = strip + static_cast<std::size_t>(row) * stride + x;
    for (int32_t k = 0; k < count; ++k) {
      // Runs and dots without coverage count as fully opaque. A dot with coverage has a single
      // byte, used for its one pixel.
      const int32_t a = coverage ? coverage[type == 4 ? k : 0] : 255;
      for (int32_t b = 0; b < bands; ++b) {
        // Within a row the bands follow one another, each width bytes long: with a width of 100,
        // column 10 of band 2 lies at byte 210 of the row.
        uint8_t &pixel = pixels[static_cast<std::size_t>(b) * width + k];
        // A linear blend, rounded down. A pixel of 200 under colour 100 with coverage 64 becomes
        // (200 * 191 + 100 * 64) / 255 = 174. Coverage 0 leaves the pixel exactly as it was, and
        // 255 takes the colour without the arithmetic.
        pixel = a == 255 ? colour[b] : static_cast<uint8_t>((pixel * (255 - a) + colour[b] * a) / 255);
      }
    }
  }
  return true;
}

// The columns of a strip's last block that lie past the image's right edge, as the device's
// getBlock gave them (rows x planes x columns bytes): the burn-in hands them back to putBlock
// unchanged, so that a device wider than the image keeps what it holds there. Without them (a
// device whose planes end with the image) those columns hold what the block before left.
struct PastEdge {
  uint8_t *bytes = nullptr;
  int32_t columns = 0;
  // True when bytes holds the columns of the strip read last; while it is false, PutStripKeeping
  // leaves bytes alone.
  bool held = false;
};

int32_t GetStripKeeping(Eevg_Drawing *drawing, int32_t firstRow, int32_t rows, int32_t width, uint8_t *strip,
                        int32_t blockWidth, int32_t rowStride, PastEdge *past, Eerr_ErrorReport **err) {
  static const char *reporter = "_eevg_GetStrip";
  lower::Clear(err);
  // Cleared before the first check, so that a read that fails or gives narrower planes cannot
  // leave an earlier strip's columns to be written back.
  if (past) past->held = false;
  const int32_t planeCount = drawing && drawing->output.pseudoColour ? 1 : 3;
  if (!drawing || !drawing->output.grIOInfo || !drawing->output.grIOInfo->getBlock ||
      !StripFits(strip, firstRow, rows, width, blockWidth, rowStride, planeCount)) {
    lower::Report(err, reporter, 1, "Invalid input strip");
    return 0;
  }
  const double lastRow = static_cast<double>(firstRow) + rows - 1;
  Eevg_RGBPixelRect *rect = nullptr;
  // The counter is 64-bit so that adding a large block width to it cannot overflow.
  for (int64_t x0 = 0; x0 < width; x0 += blockWidth) {
    // The image columns in this block. With a width of 100 and blocks of 64, the first block uses
    // 64 columns and the second 36.
    const int32_t used = static_cast<int32_t>(std::min<int64_t>(blockWidth, width - x0));
    const double upperLeft[2] = {static_cast<double>(x0), static_cast<double>(firstRow)};
    // The corner is that of the full block even past the image: columns 64 to 127 in an image 100
    // wide.
    const double lowerRight[2] = {static_cast<double>(x0 + blockWidth - 1), lastRow};
    Eerr_ErrorReport *inner = nullptr;
    // The rectangle of the previous block is offered for reuse. If getBlock returns a different
    // one, the old one is deleted here, so one rectangle at most is held at a time.
    Eevg_RGBPixelRect *got = drawing->output.grIOInfo->getBlock(drawing->output.grIOInfo->userData, rect,
                                                                upperLeft, lowerRight, &inner);
    if (got != rect) DeleteRect(rect);
    rect = got;
    // A report counts as a failure even when a rectangle came back with it; that rectangle is
    // deleted too.
    if (!got || inner) {
      DeleteRect(rect);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from getBlock");
      return 0;
    }
    Egda_BaseData *planes[3];
    // Asks for the used columns alone, so a device whose planes end with the image passes in the
    // last block.
    if (!Planes(rect, planeCount, used, rows, planes)) {
      DeleteRect(rect);
      lower::Report(err, reporter, 3, "Invalid block returned by getBlock");
      return 0;
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t p = 0; p < planeCount; ++p)
        std::memcpy(strip + static_cast<std::size_t>(r) * rowStride + static_cast<std::size_t>(p) * width + x0,
                    planes[p]->origin + static_cast<std::size_t>(r) * planes[p]->pitch, used);
    // The columns of this block past the image: 64 - 36 = 28 in the last block of a 100-wide
    // image. They are kept if the planes prove to be a full block wide.
    const int32_t beyond = blockWidth - used;
    if (past && past->bytes && beyond > 0 && beyond == past->columns &&
        Planes(rect, planeCount, blockWidth, rows, planes)) {
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t p = 0; p < planeCount; ++p)
          std::memcpy(past->bytes + (static_cast<std::size_t>(r) * planeCount + p) * beyond,
                      planes[p]->origin + static_cast<std::size_t>(r) * planes[p]->pitch + used, beyond);
      past->held = true;
    }
  }
  DeleteRect(rect);
  return 1;
}

int32_t PutStripKeeping(Eevg_Drawing *drawing, int32_t firstRow, int32_t rows, int32_t width, uint8_t *strip,
                        int32_t blockWidth, int32_t rowStride, const PastEdge *past, Eerr_ErrorReport **err) {
  static const char *reporter = "_eevg_PutStrip";
  lower::Clear(err);
  const int32_t planeCount = drawing && drawing->output.pseudoColour ? 1 : 3;
  if (!drawing || !drawing->output.grIOInfo || !drawing->output.grIOInfo->putBlock ||
      !StripFits(strip, firstRow, rows, width, blockWidth, rowStride, planeCount)) {
    lower::Report(err, reporter, 1, "Invalid input strip");
    return 0;
  }
  const double lastRow = static_cast<double>(firstRow) + rows - 1;
  Eerr_ErrorReport *inner = nullptr;
  // One rectangle of full block size serves for all blocks of the strip and is deleted on each way
  // out.
  Eevg_RGBPixelRect *rect = eevg_RGBPixelRectCreateWithData(
      nullptr, blockWidth, rows, planeCount == 3 ? EEVG_TRUECOLOR : EEVG_PSEUDOCOLOR, &inner);
  Egda_BaseData *planes[3];
  if (!rect || inner || !Planes(rect, planeCount, blockWidth, rows, planes)) {
    DeleteRect(rect);
    lower::ReportChained(err, inner, reporter, 2, "Error returned from eevg_RGBPixelRectCreateWithData");
    return 0;
  }
  for (int64_t x0 = 0; x0 < width; x0 += blockWidth) {
    const int32_t used = static_cast<int32_t>(std::min<int64_t>(blockWidth, width - x0));
    const int32_t beyond = blockWidth - used;
    // True for the last block alone, since the blocks before it lie wholly within the image and
    // have nothing beyond.
    const bool keep = past && past->held && beyond > 0 && beyond == past->columns;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t p = 0; p < planeCount; ++p) {
        uint8_t *row = planes[p]->origin + static_cast<std::size_t>(r) * planes[p]->pitch;
        std::memcpy(row, strip + static_cast<std::size_t>(r) * rowStride + static_cast<std::size_t>(p) * width + x0,
                    used);
        if (keep)
          std::memcpy(row + used, past->bytes + (static_cast<std::size_t>(r) * planeCount + p) * beyond, beyond);
      }
    const double upperLeft[2] = {static_cast<double>(x0), static_cast<double>(firstRow)};
    const double lowerRight[2] = {static_cast<double>(x0 + blockWidth - 1), lastRow};
    const int32_t result = drawing->output.grIOInfo->putBlock(drawing->output.grIOInfo->userData, rect,
                                                              upperLeft, lowerRight, &inner);
    // putBlock reports success with 0, whereas this function returns 1 for success.
    if (result != 0 || inner) {
      DeleteRect(rect);
      lower::ReportChained(err, inner, reporter, 3, "Error returned from putBlock");
      return 0;
    }
  }
  DeleteRect(rect);
  return 1;
}

} // namespace

namespace taviron::graphics {

Eevg_HtfControl *eevg_HtfInit(const char *text, const char *fileName, int32_t width,
                              int32_t height, int32_t bandCount, const int32_t *stripRows,
                              const int32_t *bufferSize, const int32_t *antiAlias,
                              Eerr_ErrorReport **err) {
  // Returns a control record that the caller must end with eevg_HtfRelease and then free. All
  // memory is allocated before the file is created, so running out of it leaves no file behind.
  static const char *reporter = "eevg_HtfInit";
  lower::Clear(err);
  // Every field is 16-bit, and a run across the whole image must fit an empty buffer with its
  // colour record.
  if (!fileName || !stripRows || !bufferSize || width < 1 || width > 65535 || height < 1 ||
      height > 65535 || (bandCount != 1 && bandCount != 3) || *stripRows < 1 ||
      int64_t{height} + *stripRows - 1 > 65535 || *bufferSize > 65535 ||
      *bufferSize < width + kColourRecord + kLargestFixedRecord) {
    lower::Report(err, reporter, 1, "Invalid strip file description");
    return nullptr;
  }
  auto *control = static_cast<Eevg_HtfControl *>(emsc_HeapMalloc(sizeof(Eevg_HtfControl)));
  if (!control) {
    lower::Report(err, reporter, 2, "Unable to allocate grid structure");
    return nullptr;
  }
  // Set before any error path can reach FreeControlParts, which closes handles of 0 and above.
  control->handle = -1;
  // With no current strip, eevg_StoreColor does nothing until the first record chooses one.
  control->current = control->previous = -1;
  // In a file of one band the second and third entries stay -1, so comparing all three still comes
  // down to the first.
  control->colour[0] = control->colour[1] = control->colour[2] = -1;
  control->stripRows = *stripRows;
  control->bufferSize = *bufferSize;
  // A buffer of 1024 bytes gives 1024 - 11 = 1013.
  control->threshold = *bufferSize - (kColourRecord + kLargestFixedRecord);
  control->width = width;
  control->height = height;
  control->bandCount = bandCount;
  // Rounded up: a height of 100 in strips of 32 rows gives 131 / 32 = 4 strips. The check above
  // keeps the sum within 65535.
  control->stripCount = (height + *stripRows - 1) / *stripRows;

  uint8_t *h = control->header;
  // eevg_Burnin compares the first five fields with its own arguments and refuses the file if one
  // differs, so both sides must use the same offsets.
  Put16(h + 0, width);
  Put16(h + 2, height);
  Put16(h + 4, control->stripCount);
  Put16(h + 6, *stripRows);
  Put16(h + 8, bandCount);
  Put16(h + 20, antiAlias ? *antiAlias : 0);
  // The burn-in takes this as the upper limit of a block's length and sizes its block memory by
  // it.
  Put16(h + 22, *bufferSize);
  if (text) {
    // At most 128 bytes are copied. A text of that length or longer fills the field without a
    // terminating zero.
    const std::size_t length = strnlen(text, kTextSize);
    std::memcpy(h + 24, text, length);
  }

  control->directorySize = control->stripCount * kDirectoryEntrySize;
  control->directory = static_cast<uint8_t *>(emsc_HeapMalloc(control->directorySize));
  if (!control->directory) {
    emsc_HeapFree(control);
    lower::Report(err, reporter, 3, "Unable to allocate grid directory structure");
    return nullptr;
  }
  // The fill levels, block tables and counts are not assigned before their first use, so the
  // strips have to come zeroed from emsc_HeapMalloc.
  control->strips = static_cast<HtfStrip *>(emsc_HeapMalloc(sizeof(HtfStrip) * control->stripCount));
  if (!control->strips) {
    FreeControlParts(control);
    emsc_HeapFree(control);
    lower::Report(err, reporter, 4, "Unable to allocate grid MDIR structure");
    return nullptr;
  }
  for (int32_t i = 0; i < control->stripCount; ++i) {
    uint8_t *entry = control->directory + static_cast<std::size_t>(i) * kDirectoryEntrySize;
    const int32_t firstRow = i * *stripRows;
    Put16(entry + 4, firstRow);
    // The last strip may be shorter: with a height of 100 and 32 rows a strip it starts at row 96
    // and has 4 rows.
    Put16(entry + 6, std::min(*stripRows, height - firstRow));
    control->strips[i].buffer = static_cast<uint8_t *>(emsc_HeapMalloc(*bufferSize));
    if (!control->strips[i].buffer) {
      FreeControlParts(control);
      emsc_HeapFree(control);
      lower::Report(err, reporter, 5, "Unable to allocate grid strips structure");
      return nullptr;
    }
  }

  control->handle = CreateStripFile(fileName);
  if (control->handle < 0) {
    FreeControlParts(control);
    emsc_HeapFree(control);
    lower::Report(err, reporter, 6, "Unable to create %s", fileName);
    return nullptr;
  }
  int32_t code = 0;
  const char *message = nullptr;
  // The header and a first directory are written now to take up their place, so that blocks are
  // appended behind them. eevg_HtfRelease writes the finished directory over this one.
  if (eevg_Write(control->handle, control->header, kHeaderSize) != kHeaderSize) {
    code = 7;
    message = "Error writing HTF file header";
  } else if (eevg_Write(control->handle, control->directory, control->directorySize) !=
             control->directorySize) {
    code = 8;
    message = "Error writing HTF file directory";
  }
  if (code) {
    // The file is closed here first and its name removed afterwards.
    FreeControlParts(control);
    emsc_HeapFree(control);
    efio_FileUnlink(fileName, nullptr);
    lower::Report(err, reporter, code, "%s", message);
    return nullptr;
  }
  return control;
}

void eevg_HtfColor(Eevg_HtfControl *control, const Eevg_DeviceColor &colour) {
  if (!control) return;
  // The colour record is written with the next record of a strip whose buffer holds another
  // colour, so a buffer never holds a colour record that nothing uses.
  if (control->bandCount == 3) {
    control->colour[0] = colour.red;
    control->colour[1] = colour.green;
    control->colour[2] = colour.blue;
  } else {
    // A single band carries the palette index in the first entry; the others are left alone.
    control->colour[0] = colour.index;
  }
}

void eevg_StoreColor(Eevg_HtfControl *control, const int32_t *colour) {
  // Without a current strip there is no buffer to write to, and the call is silently ignored.
  if (!control || !control->strips || !colour || control->current < 0) return;
  HtfStrip &entry = control->strips[control->current];
  // When the record does not fit, nothing is stored and nothing is reported. AppendRecord flushes
  // early enough that its own calls find room.
  if (entry.fill + kColourRecord > control->bufferSize) return;
  uint8_t *at = entry.buffer + entry.fill;
  at[0] = 1;
  for (int i = 0; i < 3; ++i) {
    at[1 + i] = static_cast<uint8_t>(colour[i]);
    // Remembered so that AppendRecord can leave out the colour record while the colour stays the
    // same.
    entry.colour[i] = colour[i];
  }
  entry.fill += kColourRecord;
}

int32_t eevg_WriteStripBuffer(Eevg_HtfControl *control, int32_t strip, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_WriteStripBuffer";
  lower::Clear(err);
  if (!control || !control->strips || strip < 0 || strip >= control->stripCount) {
    lower::Report(err, reporter, 1, "Invalid grid structure");
    return -1;
  }
  HtfStrip &entry = control->strips[strip];
  // An empty strip succeeds without adding a block, so flushing twice is harmless.
  if (entry.fill == 0) return 0;
  // The records of a buffer that cannot be written or listed are lost; the buffer starts again.
  const int32_t length = entry.fill;
  entry.fill = 0;
  // The block count must fit the 16-bit field of the directory.
  if (entry.blockCount >= 65535) {
    lower::Report(err, reporter, 2, "Too many blocks in HTF strip");
    return -1;
  }
  if (entry.blockCount == entry.blockCapacity) {
    // Grows 16, 32, 64 and so on, doubling each time; after 32768 the limit of 65535 takes the
    // place of 65536.
    const int32_t capacity = std::min(65535, std::max(16, entry.blockCapacity * 2));
    // The old pointer stays in entry.blocks until the call has succeeded, so after a failure the
    // table is still there and is freed with the control record.
    void *grown = emsc_HeapRealloc(entry.blocks, sizeof(HtfBlock) * capacity);
    if (!grown) {
      lower::Report(err, reporter, 3, "Out of memory for MListDir structure");
      return -1;
    }
    entry.blocks = static_cast<HtfBlock *>(grown);
    entry.blockCapacity = capacity;
  }
  const int64_t offset = Append(control, entry.buffer, length);
  if (offset < 0) {
    lower::Report(err, reporter, 4, "Error writing HTF file strip");
    return -1;
  }
  entry.blocks[entry.blockCount++] = {static_cast<uint32_t>(offset), static_cast<uint16_t>(length)};
  // Changed in memory alone; the file shows the count after eevg_HtfRelease has written the
  // directory.
  Put16(control->directory + static_cast<std::size_t>(strip) * kDirectoryEntrySize + 8, entry.blockCount);
  return 0;
}

// Finishes the file in a fixed order: the remaining buffers, one block list per strip, then the
// directory that points to the lists. The first error stops the writing, but the file is closed
// and the memory freed in any case.
int32_t eevg_HtfRelease(Eevg_HtfControl *control, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_HtfRelease";
  lower::Clear(err);
  if (!control || !control->strips || control->handle < 0) {
    lower::Report(err, reporter, 1, "Invalid grid structure");
    return -1;
  }
  int32_t result = 0;
  for (int32_t i = 0; i < control->stripCount && result == 0; ++i) {
    Eerr_ErrorReport *inner = nullptr;
    if (eevg_WriteStripBuffer(control, i, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 2, "Unable to write strip buffers");
      result = -1;
    }
    // Each buffer is freed as soon as it is flushed, so memory is given back before the lists are
    // built.
    emsc_HeapFree(control->strips[i].buffer);
    control->strips[i].buffer = nullptr;
  }
  for (int32_t i = 0; i < control->stripCount && result == 0; ++i) {
    const HtfStrip &entry = control->strips[i];
    // The extra byte keeps the request above zero for a strip without blocks.
    auto *list = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(entry.blockCount) * kListEntrySize + 1));
    if (!list) {
      lower::Report(err, reporter, 3, "Unable to allocate LDIR structure");
      result = -1;
      break;
    }
    for (int32_t k = 0; k < entry.blockCount; ++k) {
      Put32(list + k * kListEntrySize, entry.blocks[k].offset);
      Put16(list + k * kListEntrySize + 4, entry.blocks[k].length);
    }
    const int64_t offset = Append(control, list, entry.blockCount * kListEntrySize);
    emsc_HeapFree(list);
    if (offset < 0) {
      lower::Report(err, reporter, 4, "Error writing Htf file LDIR structure");
      result = -1;
      break;
    }
    // Until the directory is written below, the list can be reached through this offset in memory
    // alone.
    Put32(control->directory + static_cast<std::size_t>(i) * kDirectoryEntrySize, static_cast<uint32_t>(offset));
  }
  // The directory goes back to its place right behind the header. This comes after the last list,
  // when all the offsets are known.
  if (result == 0 && (eevg_Lseek(control->handle, kHeaderSize, 0) != kHeaderSize ||
                      eevg_Write(control->handle, control->directory, control->directorySize) !=
                          control->directorySize)) {
    lower::Report(err, reporter, 5, "Error writing Htf file DIR structure");
    result = -1;
  }
  // The handle is taken out of the record before the close, so that FreeControlParts does not
  // close it a second time.
  const int32_t handle = control->handle;
  control->handle = -1;
  // A failed close counts as a failed release, but it does not replace an error reported earlier.
  if (eevg_Close(handle) != 0 && result == 0) {
    lower::Report(err, reporter, 6, "Error closing HTF file");
    result = -1;
  }
  // The control record itself is left to the caller. As its strips are gone, further records or a
  // second release are refused with a report.
  FreeControlParts(control);
  control->current = control->previous = -1;
  return result;
}

int32_t eevg_HtfPoint(Eevg_HtfControl *control, const int32_t *x, const int32_t *row,
                      Eerr_ErrorReport **err) {
  // Null arguments are refused here because the values are read before AppendRecord is entered.
  // Code 3 leaves 1 and 2 to the errors of AppendRecord.
  if (!x || !row) {
    lower::Clear(err);
    lower::Report(err, "eevg_HtfPoint", 3, "Invalid input coordinate");
    return -1;
  }
  return AppendRecord(control, "eevg_HtfPoint", "Unable to write HTF point", 3, *x, *row, 1, nullptr, 0, err);
}

int32_t eevg_HtfHseg(Eevg_HtfControl *control, const int32_t *x, const int32_t *row,
                     const int32_t *count, Eerr_ErrorReport **err) {
  if (!x || !row || !count) {
    lower::Clear(err);
    lower::Report(err, "eevg_HtfHseg", 3, "Invalid input coordinate");
    return -1;
  }
  return AppendRecord(control, "eevg_HtfHseg", "Unable to write HTF hseg", 2, *x, *row, *count, nullptr, 0, err);
}

int32_t eevg_HtfAntPoint(Eevg_HtfControl *control, const int32_t *x, const int32_t *row,
                         const uint8_t *coverage, Eerr_ErrorReport **err) {
  if (!x || !row || !coverage) {
    lower::Clear(err);
    lower::Report(err, "eevg_HtfAntPoint", 3, "Invalid input coordinate");
    return -1;
  }
  return AppendRecord(control, "eevg_HtfAntPoint", "Unable to write HTF AntPoint", 5, *x, *row, 1, coverage, 0, err);
}

int32_t eevg_HtfAntHseg(Eevg_HtfControl *control, const int32_t *x, const int32_t *row,
                        const int32_t *count, const uint8_t *coverage, Eerr_ErrorReport **err) {
  if (!x || !row || !count || !coverage) {
    lower::Clear(err);
    lower::Report(err, "eevg_HtfAntHseg", 3, "Invalid input coordinate");
    return -1;
  }
  // The coverage is packed, one byte for each pixel of the run.
  return AppendRecord(control, "eevg_HtfAntHseg", "Unable to write HTF AntHseg", 4, *x, *row, *count, coverage, 1, err);
}

int32_t eevg_HtfAntHsegLo(Eevg_HtfControl *control, const int32_t *x, const int32_t *row,
                          const int32_t *count, const uint8_t *source, Eerr_ErrorReport **err) {
  if (!x || !row || !count || !source) {
    lower::Clear(err);
    lower::Report(err, "eevg_HtfAntHsegLo", 3, "Invalid input coordinate");
    return -1;
  }
  // The coverage of pixel k is taken from source[4 * k], so the source must reach to byte 4 *
  // (count - 1).
  return AppendRecord(control, "eevg_HtfAntHsegLo", "Unable to write HTF AntHsegLo", 4, *x, *row, *count, source, 4, err);
}

// Returns 1 on success and 0 on failure. The file must have been finished by eevg_HtfRelease:
// before that its directory lists no blocks and nothing would be drawn. The first argument is not
// used.
int32_t eevg_Burnin(const char *, const char *fileName, int32_t height, int32_t width,
                    int32_t bandCount, int32_t stripRows, int32_t blockWidth,
                    Eevg_Drawing *drawing, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Burnin";
  lower::Clear(err);
  if (!fileName || !drawing || width < 1 || width > 65535 || height < 1 || height > 65535 ||
      (bandCount != 1 && bandCount != 3) || stripRows < 1 || blockWidth < 1) {
    lower::Report(err, reporter, 1, "Invalid burn-in description");
    return 0;
  }
  auto *burn = static_cast<BurnIn *>(emsc_HeapMalloc(sizeof(BurnIn)));
  if (!burn) {
    lower::Report(err, reporter, 2, "Unable to allocate Htf control structure");
    return 0;
  }
  // Set by hand because the raw allocation runs no initialisers; a value of 0 or more would be
  // taken for an open file and closed at the end.
  burn->handle = -1;
  int32_t code = 0;
  const char *message = nullptr;
  Eerr_ErrorReport *inner = nullptr;
  // Records the failure and lets the code run on to the common clean-up; the steps in between are
  // skipped while code is not 0.
  auto fail = [&](int32_t c, const char *m) {
    code = c;
    message = m;
  };

  int32_t fileSize = -1;
  burn->handle = eevg_Open(fileName, 0);
  if (burn->handle < 0) {
    fail(3, "Unable to open HTF file");
  } else if ((fileSize = eevg_Lseek(burn->handle, 0, 2)) < 0 || eevg_Lseek(burn->handle, 0, 0) != 0 ||
             eevg_Read(burn->handle, burn->header, kHeaderSize) != kHeaderSize) {
    fail(4, "Error reading HTF file header");
  }
  const int32_t stripCount = static_cast<int32_t>((int64_t{height} + stripRows - 1) / stripRows);
  // Used once the header has been read without error; the conditions below test code first.
  const int32_t bufferSize = Get16(burn->header + 22);
  // The strip arithmetic below relies on these values, so a file made for another image size,
  // strip height or band count is refused.
  if (!code && (Get16(burn->header) != width || Get16(burn->header + 2) != height ||
                Get16(burn->header + 4) != stripCount || Get16(burn->header + 6) != stripRows ||
                Get16(burn->header + 8) != bandCount || bufferSize < 1))
    fail(5, "Invalid HTF file header");
  if (!code) {
    // The directory follows the header directly, so reading goes on from the current position
    // without a seek.
    burn->directory = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(stripCount) * kDirectoryEntrySize));
    if (!burn->directory) fail(6, "Unable to allocate Htf control structure");
    else if (eevg_Read(burn->handle, burn->directory, stripCount * kDirectoryEntrySize) !=
             stripCount * kDirectoryEntrySize)
      fail(7, "Error reading HTF file directory");
  }
  // The bands lie side by side in each strip row: a width of 100 with 3 bands gives 300 bytes.
  const int32_t stride = width * bandCount;
  if (!code) {
    burn->strip = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(stride) * stripRows));
    if (!burn->strip) fail(8, "Unable to allocate image strip");
  }
  // The last block of each strip reaches past the image unless the blocks fill it exactly.
  PastEdge past;
  // For a width of 100 and blocks of 64 this is 64 - 36 = 28; blocks of 50 fill the image exactly
  // and give 0.
  past.columns = width % blockWidth == 0 ? 0 : blockWidth - width % blockWidth;
  if (!code && past.columns > 0) {
    burn->past = static_cast<uint8_t *>(
        emsc_HeapMalloc(static_cast<std::size_t>(past.columns) * bandCount * static_cast<std::size_t>(stripRows)));
    if (!burn->past) fail(8, "Unable to allocate image strip");
    past.bytes = burn->past;
  }
  for (int32_t first = 0; !code && first < height; first += stripRows) {
    const int32_t rows = std::min(stripRows, height - first);
    const int32_t strip = first / stripRows;
    const int32_t blockCount = InitHTFStrips(burn, strip, fileSize, &inner);
    if (blockCount < 0) {
      fail(9, "Unable to initialize image strips");
      break;
    }
    // A strip without records is neither read from the device nor written back.
    if (blockCount == 0) continue;
    if (!GetStripKeeping(drawing, first, rows, width, burn->strip, blockWidth, stride, &past, &inner)) {
      fail(10, "Unable to read image strip");
      break;
    }
    uint8_t colour[3] = {0, 0, 0};
    // Blocks are applied in the order they were flushed, so later drawing covers earlier drawing
    // as it did when recorded.
    for (int32_t k = 0; k < blockCount && !code; ++k) {
      const uint8_t *entry = burn->list + k * kListEntrySize;
      const uint32_t offset = Get32(entry);
      const int32_t length = Get16(entry + 4);
      // The length is checked against the size of burn->block before the read, and the offset
      // against the file size before it is cast.
      if (length > bufferSize || offset > static_cast<uint32_t>(fileSize) ||
          eevg_Lseek(burn->handle, static_cast<int32_t>(offset), 0) < 0 ||
          eevg_Read(burn->handle, burn->block, length) != length)
        fail(11, "Error reading HTF file");
      else if (!ApplyBlock(burn->block, length, first, rows, width, bandCount, stride, burn->strip, colour))
        fail(12, "Corrupt HTF file block");
    }
    // A strip with a bad block is not written back. The strips before it have already reached the
    // device and stay there.
    if (code) break;
    if (!PutStripKeeping(drawing, first, rows, width, burn->strip, blockWidth, stride, &past, &inner))
      fail(13, "Unable to write image strip");
  }

  // Reached on success and failure alike once burn exists, so each resource is released in this
  // one place.
  if (burn->handle >= 0) eevg_Close(burn->handle);
  emsc_HeapFree(burn->directory);
  emsc_HeapFree(burn->list);
  emsc_HeapFree(burn->block);
  emsc_HeapFree(burn->strip);
  emsc_HeapFree(burn->past);
  emsc_HeapFree(burn);
  if (code) {
    if (code == 3) {
      eerr_DeleteErrorReportEx(&inner);
      lower::Report(err, reporter, code, "Unable to open HTF file %s", fileName);
    } else {
      lower::ReportChained(err, inner, reporter, code, "%s", message);
    }
    return 0;
  }
  return 1;
}

int32_t StripFileOpen(Eevg_Output &output, int32_t bands, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const Eevg_DeviceInfo &device = output.deviceCopy;
  // A run of full width needs width + 11 bytes, and 128 more than the width covers that; narrow
  // images still get 1024. A width of 4000 gives 4128. Widths above 65407 would pass the 16-bit
  // limit and are refused by eevg_HtfInit.
  const int32_t bufferSize = std::max(device.width + 128, 1024);
  Eevg_HtfControl *control =
      eevg_HtfInit(device.stripText, output.stripFileName, device.width, device.height, bands,
                   &device.stripRows, &bufferSize, &output.antiAlias, err);
  if (!control) return -1;
  output.stripFile = control;
  return 0;
}

int32_t StripFileRelease(Eevg_Output &output, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // Without an open strip file there is nothing to do, so a second call succeeds.
  if (!output.stripFile) return 0;
  auto *control = static_cast<Eevg_HtfControl *>(output.stripFile);
  const int32_t result = eevg_HtfRelease(control, err);
  // The record is freed and the pointer cleared even when the release failed, as the record can
  // take no more drawing by then.
  emsc_HeapFree(control);
  output.stripFile = nullptr;
  return result;
}

// To be called after StripFileRelease, which completes the directory and closes the file. The 1 or
// 0 of eevg_Burnin becomes 0 or -1 here.
int32_t StripFileBurnIn(Eevg_Drawing *drawing, int32_t bands, Eerr_ErrorReport **err) {
  const Eevg_DeviceInfo &device = drawing->output.deviceCopy;
  const int32_t done = eevg_Burnin(device.stripText, drawing->output.stripFileName, device.height,
                                   device.width, bands, device.stripRows, device.burnInValue, drawing, err);
  // The file has served its purpose either way.
  efio_FileUnlink(drawing->output.stripFileName, nullptr);
  return done ? 0 : -1;
}

} // namespace taviron::graphics

extern "C" {

int32_t _eevg_GetStrip(Eevg_Drawing *drawing, int32_t firstRow, int32_t rows, int32_t width,
                       int32_t, uint8_t *strip, int32_t, int32_t blockWidth, int32_t rowStride,
                       Eerr_ErrorReport **err) try {
  // No store for the columns past the image is passed, so those of the last block are dropped. The
  // two unnamed arguments have no effect.
  return GetStripKeeping(drawing, firstRow, rows, width, strip, blockWidth, rowStride, nullptr, err);
} TAVIRON_GUARD(err, 0)

int32_t _eevg_PutStrip(Eevg_Drawing *drawing, int32_t firstRow, int32_t rows, int32_t width,
                       int32_t, uint8_t *strip, int32_t, int32_t blockWidth, int32_t rowStride,
                       Eerr_ErrorReport **err) try {
  // Without kept columns, the part of the last block past the image goes to putBlock with whatever
  // the shared rectangle holds there.
  return PutStripKeeping(drawing, firstRow, rows, width, strip, blockWidth, rowStride, nullptr, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
