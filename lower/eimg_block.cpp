// The pixels of a layer: blocks through the per-layer cache, windows of pixel rectangles,
// and reading through the read transform.
#include "eimg.h"

#include <fcntl.h>
#include <immintrin.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <complex>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <list>
#include <map>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffer_pool.h"
#include "efio.h"
#include "efnp.h"
#include "ehfa.h"
#include "ehfa_internal.h"
#include "eimg_convert.h"
#include "eimg_internal.h"
#include "exfr_internal.h"
#include "eirf.h"
#include "emet.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace conv = taviron::lower::eimg;
using namespace taviron::eimg;

namespace {

// Blocks are little-endian in the file; this build's memory order otherwise.
void SwapElements(uint8_t *data, std::size_t bytes, int32_t elementSize, int32_t pixelType) {
  if constexpr (std::endian::native == std::endian::little) {
    (void)data, (void)bytes, (void)elementSize, (void)pixelType;
  } else {
    const int32_t part = IsComplexType(pixelType) ? elementSize / 2 : elementSize;
    if (part <= 1) return;
    for (std::size_t i = 0; i + static_cast<std::size_t>(part) <= bytes; i += static_cast<std::size_t>(part))
      std::reverse(data + i, data + i + part);
  }
}

// Whether stored pixels are the pixels in memory as they are (no byte order to swap, no packed
// class values to keep in range).
bool StoredAsInMemory(const Eimg_Layer *layer) {
  if (layer->pixelType <= EGDA_TYPE_U4) return false;
  return std::endian::native == std::endian::little || StateOf(layer).elementSize == 1;
}

// The place of a tile in the layer and the size of its pixels: a tile of a tiled layer holds the
// pixels of the layer it covers, row by row (those at the right and lower edges are cut to the
// layer); a tile of a layer kept in blocks is one block, whole.
struct TileShape {
  int64_t left = 0, top = 0;
  int32_t width = 0, height = 0; // pixels a row, rows
  std::size_t bytes = 0;
};

TileShape ShapeOf(const Eimg_Layer *layer, int64_t key) {
  const LayerState &state = StateOf(layer);
  TileShape shape;
  shape.left = key % state.tilesAcross * state.tileWidth;
  shape.top = key / state.tilesAcross * state.tileHeight;
  shape.width = state.tiled ? static_cast<int32_t>(std::min<int64_t>(state.tileWidth, layer->width - shape.left))
                            : state.tileWidth;
  shape.height = state.tiled ? static_cast<int32_t>(std::min<int64_t>(state.tileHeight, layer->height - shape.top))
                             : state.tileHeight;
  shape.bytes = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height) *
                static_cast<std::size_t>(state.elementSize);
  return shape;
}

// Writes a tile into the file's open transaction (the caller holds the file's mutex; a tiled layer
// writes through the writer of its flush).
bool WriteTile(Eimg_Layer *layer, int64_t key, const uint8_t *data, taviron::ehfa::TileWriter *writer,
               const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  const TileShape shape = ShapeOf(layer, key);
  std::vector<uint8_t> swapped;
  if constexpr (std::endian::native != std::endian::little) {
    swapped.assign(data, data + shape.bytes);
    SwapElements(swapped.data(), swapped.size(), state.elementSize, layer->pixelType);
    data = swapped.data();
  }
  lower::CalleeReport inner;
  if (!state.tiled) {
    const int32_t row = static_cast<int32_t>(key / state.tilesAcross);
    const int32_t col = static_cast<int32_t>(key % state.tilesAcross);
    if (taviron::ehfa::BlockWrite(state.shared->file, state.entry, row, col, data, static_cast<int32_t>(shape.bytes),
                                  &inner) != 0) {
      lower::ReportCallee(err, inner, reporter, 93, "ehfa_BlockWrite");
      return false;
    }
    return true;
  }
  const bool fresh = state.fresh && !state.storedTiles.count(key) &&
                     !std::binary_search(state.overwritten.begin(), state.overwritten.end(), key);
  if (writer->Write(taviron::ehfa::TileKey(state.entry, key), data, static_cast<int32_t>(shape.bytes), fresh,
                    &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 93, "ehfa_TileWrite");
    return false;
  }
  return true;
}

// The tiles the cache keeps in all: its byte cap.
std::size_t Limit(const LayerState &state) { return std::max<std::size_t>(1, kCacheBytes / state.tileBytes); }

std::list<int64_t> &RecencyOf(LayerState &state, bool dirty) { return dirty ? state.changedRecency : state.recency; }

// Buffers of tiles the caches let go of, kept for the tiles the layers load next, of any layer:
// a program that opens and closes layers in turn would otherwise get fresh memory for every
// tile, page by page from the system. At most kPooledBytes are kept, the most recent first.
lower::BufferPool &Pool() {
  static lower::BufferPool pool(kPooledBytes);
  return pool;
}

// A buffer for a tile: one a cache let go of, else a new one (its bytes undefined).
std::unique_ptr<uint8_t[]> NewBuffer(LayerState &state) { return Pool().Take(state.tileBytes); }

// Keeps a buffer let go of for the next tile.
void Recycle(LayerState &state, std::unique_ptr<uint8_t[]> buffer) { Pool().Give(std::move(buffer), state.tileBytes); }

// Makes room for `room` tiles: the least recent unchanged tiles go until the capacity holds
// them, then until the cap holds all tiles; beyond that the least recent changed tiles go and
// wait in the spill file until the flush. (Changed tiles stay in memory while the cap allows, so
// that the flush need not read them back.)
bool Trim(Eimg_Layer *layer, std::size_t room, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  const std::size_t keep = state.capacity > room ? state.capacity - room : 0;
  const std::size_t limit = Limit(state) > room ? Limit(state) - room : 0;
  while (!state.recency.empty() && (state.recency.size() > keep || state.cache.size() > limit)) {
    auto it = state.cache.find(state.recency.back());
    Recycle(state, std::move(it->second.data));
    state.cache.erase(it);
    state.recency.pop_back();
  }
  while (state.cache.size() > limit) {
    const int64_t key = state.changedRecency.back();
    auto it = state.cache.find(key);
    if (!state.spill) state.spill = std::make_unique<SpillFile>(state.directory, state.tileBytes);
    if (!state.spill->Put(key, it->second.data.get())) {
      lower::Report(err, reporter, 93, "Cannot keep a changed block of %.400s until its flush: %s", layer->name,
                    std::strerror(errno));
      return false;
    }
    state.changedRecency.pop_back();
    Recycle(state, std::move(it->second.data));
    state.cache.erase(it);
  }
  return true;
}

// The file's header stamp as it is on disk now (the caller holds the file's mutex); false when it
// cannot be read (then nothing cached is trusted).
bool ReadFileStamp(LayerState &state, std::array<uint8_t, 24> &stamp) {
  static_assert(sizeof stamp == taviron::ehfa::TreeCache::kStampBytes);
  const taviron::ehfa::State &file = taviron::ehfa::StateOf(state.shared->file);
  return taviron::ehfa::ReadStampThrough(taviron::ehfa::ConnectionFile(file.db), stamp);
}

// The file change counter of a header stamp (header bytes 24 to 27, big-endian).
uint32_t ChangeCounter(const std::array<uint8_t, 24> &stamp) {
  return uint32_t{stamp[8]} << 24 | uint32_t{stamp[9]} << 16 | uint32_t{stamp[10]} << 8 | stamp[11];
}

// The stamps of the files of the stack call under way on this thread (StampsOfCall): per file,
// whether its stamp could be read, and the stamp.
struct HeldStamp {
  const SharedFile *file;
  bool read;
  std::array<uint8_t, 24> stamp;
};
thread_local std::vector<HeldStamp> heldStamps;
thread_local bool holdingStamps = false;

// Drops the unchanged cached tiles when the file was committed to since they were read (the
// caller holds the file's mutex). Changed tiles stay: they are the layer's own pixels. True when
// the file may have changed since the last look.
bool DropStaleTiles(LayerState &state) {
  std::array<uint8_t, 24> now{};
  const auto held = std::find_if(heldStamps.begin(), heldStamps.end(),
                                 [&](const HeldStamp &h) { return h.file == state.shared; });
  const bool read = held != heldStamps.end() ? (now = held->stamp, held->read) : ReadFileStamp(state, now);
  if (state.stamped && read && now == state.stamp) return false;
  for (int64_t key : state.recency) {
    auto it = state.cache.find(key);
    Recycle(state, std::move(it->second.data));
    state.cache.erase(it);
  }
  state.recency.clear();
  state.stamp = now;
  state.stamped = read;
  return true;
}

// Marks a cached tile changed (the most recent of them).
void MarkChanged(LayerState &state, CachedBlock &block) {
  state.changedRecency.splice(state.changedRecency.begin(), RecencyOf(state, block.dirty), block.position);
  block.dirty = true;
}

// Decodes a stored tile of `bytes` in place: byte order, and the packed class types kept in range.
void Decode(const Eimg_Layer *layer, uint8_t *data, std::size_t bytes) {
  const LayerState &state = StateOf(layer);
  SwapElements(data, bytes, state.elementSize, layer->pixelType);
  if (layer->pixelType <= EGDA_TYPE_U4) {
    const uint8_t top = layer->pixelType == EGDA_TYPE_U1 ? 1 : layer->pixelType == EGDA_TYPE_U2 ? 3 : 15;
    for (std::size_t i = 0; i < bytes; ++i) data[i] = std::min(data[i], top);
  }
}

CachedBlock *Insert(Eimg_Layer *layer, int64_t key, std::unique_ptr<uint8_t[]> data, bool dirty = false) {
  LayerState &state = StateOf(layer);
  std::list<int64_t> &recency = RecencyOf(state, dirty);
  // The entry first, then its place in the recency list: memory running out at either leaves the
  // cache and the lists naming each other as before (a key listed without its entry would be
  // looked up and dereferenced by the next trim or drop).
  const auto [it, added] = state.cache.try_emplace(key);
  if (!added) return &it->second;
  try {
    recency.push_front(key);
  } catch (...) {
    state.cache.erase(it);
    throw;
  }
  it->second.data = std::move(data);
  it->second.dirty = dirty;
  it->second.position = recency.begin();
  return &it->second;
}

// Brings a tile that waits in the spill file back into the cache (still changed); null with a
// report.
CachedBlock *Unspill(Eimg_Layer *layer, int64_t key, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  auto data = NewBuffer(state);
  if (!state.spill->Get(key, data.get())) {
    lower::Report(err, reporter, 94, "Cannot read back a changed block of %.400s: %s", layer->name,
                  std::strerror(errno));
    return nullptr;
  }
  // Taken into the cache before the spill file lets it go: memory running out keeps it there.
  CachedBlock *block = Insert(layer, key, std::move(data), true);
  state.spill->Drop(key);
  return block;
}

// Reads a stored tile into data (zeros when it was never written), decoded; the caller holds the
// file's mutex, and for a tiled layer the reader of the call. False with a report.
bool LoadTile(Eimg_Layer *layer, int64_t key, uint8_t *data, taviron::ehfa::TileReader *reader, const char *reporter,
              Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  const TileShape shape = ShapeOf(layer, key);
  lower::CalleeReport inner;
  int32_t found;
  if (state.tiled && state.entry == 0) { // replacing another layer: nothing stored is its own yet
    found = 0;
  } else if (state.tiled) {
    found = reader->Read(taviron::ehfa::TileKey(state.entry, key), data, static_cast<int32_t>(shape.bytes), &inner);
  } else {
    found = taviron::ehfa::BlockRead(state.shared->file, state.entry, static_cast<int32_t>(key / state.tilesAcross),
                                     static_cast<int32_t>(key % state.tilesAcross), data,
                                     static_cast<int32_t>(shape.bytes), &inner);
  }
  if (found < 0) {
    lower::ReportCallee(err, inner, reporter, 94, state.tiled ? "ehfa_TileRead" : "ehfa_BlockRead");
    return false;
  }
  if (found > 0) Decode(layer, data, shape.bytes);
  else std::memset(data, 0, shape.bytes);
  return true;
}

// Whether a tile's new buffer must start as zeros when a write covers every pixel of it inside
// the layer: a block at the edge of a layer kept in blocks stores pixels beyond the layer too.
bool PaddedAtEdge(const Eimg_Layer *layer, const TileShape &shape) {
  return !StateOf(layer).tiled &&
         (shape.left + shape.width > layer->width || shape.top + shape.height > layer->height);
}

// The cached tile `key`, loaded when missing. fresh: the caller overwrites every pixel of it
// inside the layer, so the stored tile need not be read.
CachedBlock *Tile(Eimg_Layer *layer, int64_t key, bool fresh, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  auto it = state.cache.find(key);
  if (it != state.cache.end()) {
    std::list<int64_t> &recency = RecencyOf(state, it->second.dirty);
    recency.splice(recency.begin(), recency, it->second.position);
    return &it->second;
  }
  if (!Trim(layer, 1, reporter, err)) return nullptr; // room for it
  if (state.spill && state.spill->Holds(key)) {
    if (!fresh) return Unspill(layer, key, reporter, err);
    state.spill->Drop(key);
  }
  auto data = NewBuffer(state);
  const TileShape shape = ShapeOf(layer, key);
  if (!fresh) {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    std::optional<taviron::ehfa::TileReader> reader;
    if (state.tiled) reader.emplace(state.shared->file);
    if (!LoadTile(layer, key, data.get(), reader ? &*reader : nullptr, reporter, err)) return nullptr;
  } else if (PaddedAtEdge(layer, shape)) {
    std::memset(data.get(), 0, shape.bytes);
  }
  return Insert(layer, key, std::move(data));
}

// The tiles of a box of tile rows and columns that a window must bring from the file: those
// neither cached nor waiting in the spill file (nor, for a write, overwritten whole).
struct Missing {
  int32_t firstRow = 0, lastRow = -1, firstCol = 0, lastCol = -1;
  std::vector<uint8_t> wanted; // per tile of the box, row by row
  std::size_t count = 0;
  // Of a layer kept in blocks: per tile of the box, where in the window a block the window takes
  // whole goes straight from the file (null: into the cache; empty: none), how many do, and the
  // keys of those read so (or left zeros, never written).
  std::vector<uint8_t *> straight;
  std::size_t straightCount = 0;
  std::vector<int64_t> readStraight;

  bool Wanted(int32_t row, int32_t col) const {
    return row >= firstRow && row <= lastRow && col >= firstCol && col <= lastCol && wanted[Index(row, col)] != 0;
  }
  uint8_t *Straight(int32_t row, int32_t col) const { return straight.empty() ? nullptr : straight[Index(row, col)]; }
  // True once for a tile the window wants (a damaged file may list a block twice).
  bool Take(int32_t row, int32_t col) {
    if (!Wanted(row, col)) return false;
    wanted[Index(row, col)] = 0;
    return true;
  }

private:
  std::size_t Index(int32_t row, int32_t col) const {
    return static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(lastCol - firstCol + 1) +
           static_cast<std::size_t>(col - firstCol);
  }
};

struct PrefetchContext {
  Eimg_Layer *layer;
  Missing &missing;
  const char *reporter;
  std::vector<std::pair<int64_t, std::unique_ptr<uint8_t[]>>> read; // cached once all are read
};

// Where a stored block of the box goes: a fresh buffer when the window wants it.
bool PrefetchTarget(void *context, int32_t row, int32_t col, int32_t size, uint8_t **into, Eerr_ErrorReport **err) {
  auto &c = *static_cast<PrefetchContext *>(context);
  if (!c.missing.Take(row, col)) return true;
  LayerState &state = StateOf(c.layer);
  if (size < 0 || static_cast<std::size_t>(size) != state.tileBytes) {
    lower::Report(err, c.reporter, 94, "Block (%d, %d) of %.400s holds %d bytes instead of %zu", row, col,
                  c.layer->name, size, state.tileBytes);
    return false;
  }
  if (uint8_t *window = c.missing.Straight(row, col)) {
    c.missing.readStraight.push_back(int64_t{row} * state.tilesAcross + col);
    *into = window;
    return true;
  }
  c.read.emplace_back(int64_t{row} * state.tilesAcross + col, NewBuffer(state));
  *into = c.read.back().second.get();
  return true;
}

// Loads the missing tiles of the box, room made for them first; tiles never written come in as
// zeros. A layer kept in blocks finds its blocks with one query; a tiled layer reads its tiles by
// their keys, under one read transaction. Nothing is fetched when the cache cannot keep them all
// (the tiles fetched must last until they are used): they come one by one.
bool Prefetch(Eimg_Layer *layer, Missing &missing, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  if (missing.count + missing.straightCount == 0 || missing.count > state.capacity) return true;
  if (!Trim(layer, missing.count, reporter, err)) return false;
  if (state.tiled) {
    std::vector<std::pair<int64_t, std::unique_ptr<uint8_t[]>>> read;
    read.reserve(missing.count);
    {
      std::lock_guard<std::mutex> lock(state.shared->mutex);
      taviron::ehfa::TileReader reader(state.shared->file);
      for (int32_t row = missing.firstRow; row <= missing.lastRow; ++row)
        for (int32_t col = missing.firstCol; col <= missing.lastCol; ++col) {
          if (!missing.Wanted(row, col)) continue;
          const int64_t key = int64_t{row} * state.tilesAcross + col;
          read.emplace_back(key, NewBuffer(state));
          if (!LoadTile(layer, key, read.back().second.get(), &reader, reporter, err)) return false;
        }
    }
    for (auto &tile : read) Insert(layer, tile.first, std::move(tile.second));
    return true;
  }
  PrefetchContext context{layer, missing, reporter, {}};
  context.read.reserve(missing.count);
  lower::CalleeReport inner;
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    result = taviron::ehfa::BlockRangeRead(state.shared->file, state.entry, missing.firstRow, missing.lastRow,
                                           missing.firstCol, missing.lastCol, &PrefetchTarget, &context, &inner);
  }
  if (result != 0) {
    lower::ReportCallee(err, inner, reporter, 94, "ehfa_BlockRead");
    return false;
  }
  for (auto &block : context.read) {
    Decode(layer, block.second.get(), state.tileBytes);
    Insert(layer, block.first, std::move(block.second));
  }
  for (int64_t key : missing.readStraight)
    Decode(layer, missing.Straight(static_cast<int32_t>(key / state.tilesAcross),
                                   static_cast<int32_t>(key % state.tilesAcross)),
           state.tileBytes);
  for (int32_t row = missing.firstRow; row <= missing.lastRow; ++row)
    for (int32_t col = missing.firstCol; col <= missing.lastCol; ++col) {
      const int64_t key = int64_t{row} * state.tilesAcross + col;
      if (!missing.Wanted(row, col)) continue;
      if (uint8_t *window = missing.Straight(row, col)) { // never written
        std::memset(window, 0, state.tileBytes);
        missing.readStraight.push_back(key);
        continue;
      }
      if (!state.cache.count(key)) { // never written
        auto data = NewBuffer(state);
        std::memset(data.get(), 0, state.tileBytes);
        Insert(layer, key, std::move(data));
      }
    }
  return true;
}

// ---- Pixel rectangles as windows ----

struct RectView {
  uint8_t *origin = nullptr;
  std::ptrdiff_t rowStep = 0; // bytes from window row to row
  std::ptrdiff_t colStep = 0; // bytes from window column to column
  int32_t type = 0;
  int32_t elementSize = 0;
};

bool ViewOf(const Egda_BaseData *rect, int32_t width, int32_t height, RectView &view, const char *reporter,
            Eerr_ErrorReport **err) {
  if (!rect || !rect->origin) {
    lower::Report(err, reporter, 2, "Invalid pixel rectangle");
    return false;
  }
  if (!ValidPixelType(rect->pixelType) || rect->elementSize != egda_PixelTypeSize(rect->pixelType)) {
    lower::Report(err, reporter, 3, "Pixel rectangles of pixel type %d cannot be read or written", rect->pixelType);
    return false;
  }
  // A rectangle whose origin lies inside a border holds fewer pixels from there than its size.
  int64_t rows = 0, columns = 0;
  if (width < 0 || height < 0 || !lower::HeldFromOrigin(*rect, rows, columns) || rows < height || columns < width) {
    lower::Report(err, reporter, 4, "A window of %d x %d does not fit a pixel rectangle of %d x %d", width, height,
                  static_cast<int32_t>(std::max<int64_t>(columns, 0)), static_cast<int32_t>(std::max<int64_t>(rows, 0)));
    return false;
  }
  const bool columnMajor = lower::IsColumnMajor(*rect);
  view.origin = rect->origin;
  view.elementSize = rect->elementSize;
  view.type = rect->pixelType;
  view.rowStep = columnMajor ? rect->elementSize : rect->pitch;
  view.colStep = columnMajor ? rect->pitch : rect->elementSize;
  return true;
}

// Sets every pixel of the window (width x height) to the boundary value.
void FillBoundary(const Eimg_Layer *layer, const RectView &view, int32_t width, int32_t height) {
  uint8_t value[16] = {};
  const std::complex<double> boundary = StateOf(layer).boundary;
  conv::Converter(EGDA_TYPE_C128, view.type)(reinterpret_cast<const uint8_t *>(&boundary),
                                             sizeof boundary, value, view.elementSize, 1);
  for (int32_t i = 0; i < height; ++i) {
    uint8_t *p = view.origin + std::ptrdiff_t{i} * view.rowStep;
    for (int32_t j = 0; j < width; ++j, p += view.colStep) std::memcpy(p, value, static_cast<std::size_t>(view.elementSize));
  }
}

// The cache keeps at least the unchanged tiles of kMinCachedBytes (a row of tiles across the
// layer when the cap allows: walks go block row by block row), and twice the tiles of the last
// window, within its cap.
void SetCapacity(Eimg_Layer *layer, int64_t windowTiles) {
  LayerState &state = StateOf(layer);
  const std::size_t wanted = static_cast<std::size_t>(std::min<int64_t>(windowTiles, INT32_MAX)) * 2;
  const std::size_t least = std::max<std::size_t>(
      {kMinCachedBlocks * state.blockBytes / state.tileBytes,
       state.tiled ? static_cast<std::size_t>(state.tilesAcross) + 1 : std::size_t{1}, std::size_t{1}});
  state.capacity = std::min(std::max(least, wanted), Limit(state));
}

// Moves the window between the layer's own pixels and the rectangle.
// (The corner may lie beyond the 32-bit range: the margin a resampling kernel reads around a
// layer as wide as that range.)
bool Transfer(Eimg_Layer *layer, int64_t column, int64_t row, int32_t width, int32_t height, const RectView &view,
              bool write, const char *reporter, Eerr_ErrorReport **err) {
  const int64_t x0 = std::max<int64_t>(column, 0), y0 = std::max<int64_t>(row, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{column} + width, layer->width);
  const int64_t y1 = std::min<int64_t>(int64_t{row} + height, layer->height);
  if (!write && (x0 != column || y0 != row || x1 != int64_t{column} + width || y1 != int64_t{row} + height))
    FillBoundary(layer, view, width, height);
  if (x0 >= x1 || y0 >= y1) return true;
  LayerState &state = StateOf(layer);
  {
    // A read after another handle or process committed to the file finds the layer still there:
    // one deleted or made again since it was opened has no stored pixels of this layer to give
    // (its blocks read as never written). Writes are kept and reported at the flush.
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    const bool committed = DropStaleTiles(state);
    if (!write && (committed || state.replacedSinceOpened)) {
      state.replacedSinceOpened = !StillStored(layer, reporter, 95, err, true);
      if (state.replacedSinceOpened) return false;
    }
  }
  const int32_t tw = state.tileWidth, th = state.tileHeight, es = state.elementSize;
  const conv::ConvertRun run =
      write ? conv::Converter(view.type, layer->pixelType) : conv::Converter(layer->pixelType, view.type);
  const int32_t tr0 = static_cast<int32_t>(y0 / th), tr1 = static_cast<int32_t>((y1 - 1) / th);
  const int32_t tc0 = static_cast<int32_t>(x0 / tw), tc1 = static_cast<int32_t>((x1 - 1) / tw);
  const int64_t windowTiles = int64_t{tr1 - tr0 + 1} * (tc1 - tc0 + 1);
  SetCapacity(layer, windowTiles);
  const auto keyOf = [&](int32_t tr, int32_t tc) { return int64_t{tr} * state.tilesAcross + tc; };
  // Whether the window covers the tile's whole part inside the layer.
  const auto covers = [&](const TileShape &shape) {
    const int64_t right = std::min<int64_t>(shape.left + shape.width, layer->width);
    const int64_t bottom = std::min<int64_t>(shape.top + shape.height, layer->height);
    return x0 <= shape.left && y0 <= shape.top && x1 >= right && y1 >= bottom;
  };
  // A write covering a tile's whole part inside the layer needs not read it first.
  const auto whole = [&](int32_t tr, int32_t tc) { return write && covers(ShapeOf(layer, keyOf(tr, tc))); };
  // A read of a stored tile the window covers, in the layer's own type, row after row as the
  // tile keeps them, goes straight into the window; so does a block of a layer kept in blocks
  // that lies whole inside the window (not one that reaches past the layer's edge).
  const bool sameLayout =
      !write && view.type == layer->pixelType && view.colStep == es && StoredAsInMemory(layer);
  const auto direct = [&](const TileShape &shape) {
    return sameLayout && view.rowStep == std::ptrdiff_t{shape.width} * es && covers(shape) &&
           (state.tiled || (shape.left + shape.width <= x1 && shape.top + shape.height <= y1));
  };
  std::vector<uint8_t> done; // per tile of the window: read straight into it
  done.resize(sameLayout ? static_cast<std::size_t>(windowTiles) : 0);
  const auto doneAt = [&](int32_t tr, int32_t tc) -> uint8_t & {
    return done[static_cast<std::size_t>(tr - tr0) * static_cast<std::size_t>(tc1 - tc0 + 1) +
                static_cast<std::size_t>(tc - tc0)];
  };
  // The tiles of the rows first..last that must come from the file, fetched together (and
  // those the window takes straight from the file read into it).
  const auto fetch = [&](int32_t first, int32_t last) {
    Missing missing{first, last, tc0, tc1, {}, 0, {}, 0, {}};
    const std::size_t cells = static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(tc1 - tc0 + 1);
    missing.wanted.resize(cells);
    std::vector<int64_t> straight;
    std::size_t i = 0;
    for (int32_t tr = first; tr <= last; ++tr)
      for (int32_t tc = tc0; tc <= tc1; ++tc, ++i) {
        const int64_t key = keyOf(tr, tc);
        if (state.cache.count(key) || (state.spill && state.spill->Holds(key)) || whole(tr, tc)) continue;
        const TileShape shape = ShapeOf(layer, key);
        if (sameLayout && direct(shape)) {
          if (state.tiled) {
            straight.push_back(key);
            continue;
          }
          // Found by the query of the blocks with the others.
          if (missing.straight.empty()) missing.straight.resize(cells);
          missing.straight[i] = view.origin + (shape.top - row) * view.rowStep + (shape.left - column) * es;
          missing.wanted[i] = 1;
          ++missing.straightCount;
          continue;
        }
        missing.wanted[i] = 1;
        ++missing.count;
      }
    if (!straight.empty()) {
      std::lock_guard<std::mutex> lock(state.shared->mutex);
      taviron::ehfa::TileReader reader(state.shared->file);
      for (int64_t key : straight) {
        const TileShape shape = ShapeOf(layer, key);
        uint8_t *into = view.origin + (shape.top - row) * view.rowStep + (shape.left - column) * es;
        if (!LoadTile(layer, key, into, &reader, reporter, err)) return false;
        doneAt(static_cast<int32_t>(key / state.tilesAcross), static_cast<int32_t>(key % state.tilesAcross)) = 1;
      }
    }
    if (!Prefetch(layer, missing, reporter, err)) return false;
    for (int64_t key : missing.readStraight)
      doneAt(static_cast<int32_t>(key / state.tilesAcross), static_cast<int32_t>(key % state.tilesAcross)) = 1;
    return true;
  };
  // The whole window at once when the cache keeps it (one query, one read lock of the file),
  // else row by row.
  const bool together = windowTiles <= static_cast<int64_t>(state.capacity);
  if (together && !fetch(tr0, tr1)) return false;
  for (int32_t tr = tr0; tr <= tr1; ++tr) {
    const int64_t top = int64_t{tr} * th;
    const int64_t ys = std::max(y0, top), ye = std::min(y1, top + th);
    if (!together && !fetch(tr, tr)) return false;
    for (int32_t tc = tc0; tc <= tc1; ++tc) {
      if (!done.empty() && doneAt(tr, tc)) continue;
      const int64_t key = keyOf(tr, tc);
      const TileShape shape = ShapeOf(layer, key);
      const int64_t xs = std::max(x0, shape.left), xe = std::min(x1, shape.left + tw);
      CachedBlock *cached = Tile(layer, key, whole(tr, tc), reporter, err);
      if (!cached) return false;
      uint8_t *tile = cached->data.get();
      const int32_t n = static_cast<int32_t>(xe - xs);
      if (write && n == shape.width && view.rowStep == std::ptrdiff_t{n} * view.colStep) {
        // Whole rows of the tile from rows that follow each other in the rectangle: one run.
        run(view.origin + (ys - row) * view.rowStep + (xs - column) * view.colStep, view.colStep,
            tile + (ys - top) * shape.width * es, es, static_cast<int32_t>(int64_t{n} * (ye - ys)));
      } else {
        for (int64_t y = ys; y < ye; ++y) {
          uint8_t *pixels = tile + ((y - top) * shape.width + (xs - shape.left)) * es;
          uint8_t *rect = view.origin + (y - row) * view.rowStep + (xs - column) * view.colStep;
          if (write) run(rect, view.colStep, pixels, es, n);
          else run(pixels, es, rect, view.colStep, n);
        }
      }
      if (write) MarkChanged(state, *cached);
      if (!Trim(layer, 0, reporter, err)) return false;
    }
  }
  return true;
}

// ---- Reading through the read transform ----

double Cubic(double t) {
  constexpr double a = -0.5;
  t = std::fabs(t);
  if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

// Reads one segment of a destination row: n points (xs, ys) of source coordinates into the
// destination pixels at dst (step dstStep). Returns false with a report.
template <class V>
bool SampleSegment(Eimg_Layer *layer, const double *xs, const double *ys, int32_t n, uint8_t *dst,
                   std::ptrdiff_t dstStep, int32_t dstType, int32_t elementSize, const char *reporter,
                   Eerr_ErrorReport **err) {
  const LayerState &state = StateOf(layer);
  const Method method = state.method;
  const int32_t reach = method == Method::Nearest ? 0 : method == Method::Bilinear ? 1 : 2;
  const int32_t before = method == Method::Cubic ? 1 : 0;
  // The source window the segment needs, cut to the layer and a margin of three pixels around it
  // (what a cubic kernel that still takes a pixel of the layer reaches). A position is compared
  // with that extent while it is still a double (a NaN fails the test), so only positions near
  // the layer become integers: none overflows, whatever the transform gives and however large
  // the layer.
  const double first = -2.0 - reach;
  const double lastX = static_cast<double>(layer->width) + 1 + before;
  const double lastY = static_cast<double>(layer->height) + 1 + before;
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  std::vector<int64_t> px(static_cast<std::size_t>(n)), py(static_cast<std::size_t>(n));
  std::vector<uint8_t> inside(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const double x = method == Method::Nearest ? std::floor(xs[k] + 0.5) : std::floor(xs[k]);
    const double y = method == Method::Nearest ? std::floor(ys[k] + 0.5) : std::floor(ys[k]);
    if (!(x >= first && x <= lastX && y >= first && y <= lastY)) continue;
    const int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
    px[k] = ix;
    py[k] = iy;
    inside[k] = 1;
    left = std::min(left, ix - before);
    top = std::min(top, iy - before);
    right = std::max(right, ix + reach);
    bottom = std::max(bottom, iy + reach);
  }
  // Boundary for every pixel first; the samples overwrite it.
  {
    RectView view{dst, 0, dstStep, dstType, elementSize};
    FillBoundary(layer, view, n, 1);
  }
  if (left > right) return true;
  left = std::max<int64_t>(left, -3);
  top = std::max<int64_t>(top, -3);
  right = std::min<int64_t>(right, int64_t{layer->width} + 2);
  bottom = std::min<int64_t>(bottom, int64_t{layer->height} + 2);
  const int64_t sw = right - left + 1, sh = bottom - top + 1;
  if (sw * sh > kMaxResampleWindow && n > 1) {
    const int32_t half = n / 2;
    return SampleSegment<V>(layer, xs, ys, half, dst, dstStep, dstType, elementSize, reporter, err) &&
           SampleSegment<V>(layer, xs + half, ys + half, n - half, dst + half * dstStep, dstStep, dstType,
                            elementSize, reporter, err);
  }
  // Nearest neighbour copies pixels of the destination's type; the others compute in V.
  const int32_t windowType =
      method == Method::Nearest ? dstType : (std::is_same_v<V, double> ? EGDA_TYPE_F64 : EGDA_TYPE_C128);
  const int32_t windowSize = egda_PixelTypeSize(windowType);
  std::vector<uint8_t> window(static_cast<std::size_t>(sw * sh * windowSize));
  RectView wv{window.data(), sw * windowSize, windowSize, windowType, windowSize};
  if (!Transfer(layer, left, top, static_cast<int32_t>(sw), static_cast<int32_t>(sh), wv, false, reporter, err))
    return false;
  auto at = [&](int64_t x, int64_t y) -> V {
    V v;
    std::memcpy(&v, window.data() + ((y - top) * sw + (x - left)) * windowSize, sizeof v);
    return v;
  };
  std::vector<V> values;
  if (method != Method::Nearest) values.assign(static_cast<std::size_t>(n), V{});
  for (int32_t k = 0; k < n; ++k) {
    if (!inside[k]) continue;
    const int64_t ix = px[k], iy = py[k];
    if (method == Method::Nearest) {
      if (ix < left || ix > right || iy < top || iy > bottom) continue;
      std::memcpy(dst + k * dstStep, window.data() + ((iy - top) * sw + (ix - left)) * windowSize,
                  static_cast<std::size_t>(windowSize));
      continue;
    }
    // A kernel reaching two pixels or more beyond the layer is all boundary there, unless it still
    // takes a pixel of the layer (a cubic kernel one pixel and a fraction outside).
    const bool beyond = ix - before < -2 || iy - before < -2 || ix + reach > int64_t{layer->width} + 1 ||
                        iy + reach > int64_t{layer->height} + 1;
    const bool touches = ix + reach >= 0 && iy + reach >= 0 && ix - before < layer->width && iy - before < layer->height;
    if ((beyond && !touches) || ix - before < left || iy - before < top || ix + reach > right || iy + reach > bottom) {
      if constexpr (std::is_same_v<V, double>) values[k] = state.boundary.real();
      else values[k] = state.boundary;
      continue;
    }
    const double fx = xs[k] - static_cast<double>(ix), fy = ys[k] - static_cast<double>(iy);
    V sum{};
    if (method == Method::Bilinear) {
      sum = at(ix, iy) * ((1 - fx) * (1 - fy)) + at(ix + 1, iy) * (fx * (1 - fy)) + at(ix, iy + 1) * ((1 - fx) * fy) +
            at(ix + 1, iy + 1) * (fx * fy);
    } else {
      for (int32_t j = -1; j <= 2; ++j) {
        const double wy = Cubic(fy - j);
        V line{};
        for (int32_t i = -1; i <= 2; ++i) line += at(ix + i, iy + j) * Cubic(fx - i);
        sum += line * wy;
      }
    }
    values[k] = sum;
  }
  if (method != Method::Nearest) {
    const conv::ConvertRun run = conv::Converter(windowType, dstType);
    for (int32_t k = 0; k < n; ++k)
      if (inside[k]) run(reinterpret_cast<const uint8_t *>(&values[static_cast<std::size_t>(k)]), sizeof(V),
                         dst + k * dstStep, dstStep, 1);
  }
  return true;
}

bool ReadTransformed(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                     const RectView &view, const char *reporter, Eerr_ErrorReport **err) {
  if (width == 0 || height == 0) return true;
  LayerState &state = StateOf(layer);
  // A transform that moves pixels by whole pixels alone takes, under the nearest neighbour, the
  // layer's own pixels of the moved window (boundary beyond the layer): read them as they are.
  int64_t dx = 0, dy = 0;
  if (state.method == Method::Nearest && lower::XFormWholeShift(state.transform, dx, dy))
    return Transfer(layer, int64_t{column} + dx, int64_t{row} + dy, width, height, view, false, reporter, err);
  lower::CalleeReport inner;
  // Held until the read ends, however it ends (the rows' buffers below may run out of memory).
  const lower::MatrixPtr points(egda_BaseDataCreate(2, width, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!points) {
    lower::ReportCallee(err, inner, reporter, 95, "egda_BaseDataCreate");
    return false;
  }
  std::vector<double> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
  const bool complex = IsComplexType(layer->pixelType) || IsComplexType(view.type);
  bool ok = true;
  for (int32_t i = 0; i < height && ok; ++i) {
    auto *p = reinterpret_cast<double *>(points->data);
    for (int32_t j = 0; j < width; ++j) {
      p[2 * j] = double(column) + j;
      p[2 * j + 1] = double(row) + i;
    }
    if (!exfr_Transform(state.transform, points.get(), points.get(), &inner)) {
      lower::ReportCallee(err, inner, reporter, 95, "exfr_Transform");
      ok = false;
      break;
    }
    for (int32_t j = 0; j < width; ++j) {
      xs[static_cast<std::size_t>(j)] = p[2 * j];
      ys[static_cast<std::size_t>(j)] = p[2 * j + 1];
    }
    uint8_t *dst = view.origin + std::ptrdiff_t{i} * view.rowStep;
    ok = complex ? SampleSegment<std::complex<double>>(layer, xs.data(), ys.data(), width, dst, view.colStep,
                                                       view.type, view.elementSize, reporter, err)
                 : SampleSegment<double>(layer, xs.data(), ys.data(), width, dst, view.colStep, view.type,
                                         view.elementSize, reporter, err);
  }
  return ok;
}

bool CheckWindow(const Eimg_Layer *layer, int32_t width, int32_t height, const char *reporter,
                 Eerr_ErrorReport **err) {
  if (width < 0 || height < 0) {
    lower::Report(err, reporter, 4, "Invalid window of %d x %d", width, height);
    return false;
  }
  (void)layer;
  return true;
}

} // namespace

namespace taviron::eimg {

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::Open() {
  if (fd_ >= 0) return true;
  fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // Without unnamed files there (or without room for one): a named one, removed at once.
  char *name = efio_TempNameInTmpdir("eimg_spill");
  if (!name) {
    errno = ENOMEM;
    return false;
  }
  fd_ = ::open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  const int saved = errno;
  if (fd_ >= 0) ::unlink(name);
  emsc_HeapFree(name);
  errno = saved;
  return fd_ >= 0;
}

std::vector<int64_t> SpillFile::Keys() const {
  std::vector<int64_t> keys;
  keys.reserve(places_.size());
  for (const auto &place : places_) keys.push_back(place.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool SpillFile::Put(int64_t key, const uint8_t *data) {
  if (!Open()) return false;
  auto it = places_.find(key);
  int64_t place;
  if (it != places_.end()) {
    place = it->second;
  } else if (!free_.empty()) {
    place = free_.back();
  } else {
    place = used_;
  }
  const auto offset = static_cast<off_t>(place) * static_cast<off_t>(blockBytes_);
  for (std::size_t done = 0; done < blockBytes_;) {
    const ssize_t n = ::pwrite(fd_, data + done, blockBytes_ - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (it == places_.end()) {
    places_.emplace(key, place);
    if (!free_.empty() && free_.back() == place) free_.pop_back();
    else ++used_;
  }
  return true;
}

bool SpillFile::Get(int64_t key, uint8_t *data) const {
  auto it = places_.find(key);
  if (it == places_.end() || fd_ < 0) {
    errno = ENOENT;
    return false;
  }
  const auto offset = static_cast<off_t>(it->second) * static_cast<off_t>(blockBytes_);
  for (std::size_t done = 0; done < blockBytes_;) {
    const ssize_t n = ::pread(fd_, data + done, blockBytes_ - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SpillFile::Drop(int64_t key) {
  auto it = places_.find(key);
  if (it == places_.end()) return;
  const int64_t place = it->second;
  places_.erase(it);
  try {
    free_.push_back(place);
  } catch (const std::bad_alloc &) {
    // The place is not used again; the block is forgotten all the same.
  }
}

void SpillFile::Clear() {
  places_.clear();
  free_.clear();
  used_ = 0;
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    // The space comes back when the file is closed.
  }
}

void ReleaseTiles(LayerState &state) {
  for (auto &entry : state.cache) Recycle(state, std::move(entry.second.data));
  state.cache.clear();
  state.recency.clear();
  state.changedRecency.clear();
}

bool Usable(const Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
  if (!layer || !layer->internal) {
    lower::Report(err, reporter, 1, "Invalid layer");
    return false;
  }
  return true;
}

// Writes the layer's changed blocks (cached, then those waiting in the spill file) into the file
// and commits them as one unit, with the records given, showing progress on the meter when asked.
// On failure the transaction is dropped, and the blocks stay changed for a later flush.
StampsOfCall::StampsOfCall(const Eimg_LayerStack *stack) {
  if (holdingStamps || !stack || !stack->layers) return;
  active_ = holdingStamps = true;
  for (int32_t i = 0; i < stack->count; ++i) {
    const Eimg_Layer *layer = stack->layers[i];
    if (!layer || layer->external || !layer->internal) continue;
    LayerState &state = StateOf(layer);
    if (std::any_of(heldStamps.begin(), heldStamps.end(), [&](const HeldStamp &h) { return h.file == state.shared; }))
      continue;
    HeldStamp held{state.shared, false, {}};
    {
      std::lock_guard<std::mutex> lock(state.shared->mutex);
      held.read = ReadFileStamp(state, held.stamp);
    }
    heldStamps.push_back(held);
  }
}

StampsOfCall::~StampsOfCall() {
  if (!active_) return;
  heldStamps.clear();
  holdingStamps = false;
}

bool FlushBlocks(Eimg_Layer *layer, bool meter, const char *reporter, Eerr_ErrorReport **err,
                 const ChangeWriter &records) {
  LayerState &state = StateOf(layer);
  std::vector<std::pair<int64_t, CachedBlock *>> dirty; // in key order
  dirty.reserve(state.changedRecency.size());
  for (auto &entry : state.cache)
    if (entry.second.dirty) dirty.emplace_back(entry.first, &entry.second);
  std::sort(dirty.begin(), dirty.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  const std::vector<int64_t> spilled = state.spill ? state.spill->Keys() : std::vector<int64_t>();
  const std::size_t total = dirty.size() + spilled.size();
  const bool show = meter && state.meter && total > 0;
  if (show) emet_MeterInfoPrint(state.meter, 0.0, nullptr);
  int32_t shown = 0;
  std::unique_ptr<uint8_t[]> buffer;
  std::lock_guard<std::mutex> lock(state.shared->mutex);
  // A flush that replaces an old layer writes over the old tiles of the numbers it writes (the
  // pages whose bytes stay the same are not written again) instead of deleting them first.
  struct Overwriting {
    std::vector<int64_t> &keys;
    ~Overwriting() { keys.clear(); }
  } overwriting{state.overwritten};
  bool ok = false;
  bool trusted = false;
  try {
    if (state.replacing && state.tiled) {
      for (const auto &block : dirty) state.overwritten.push_back(block.first);
      state.overwritten.insert(state.overwritten.end(), spilled.begin(), spilled.end());
      std::sort(state.overwritten.begin(), state.overwritten.end());
    }
    // A commit of this flush alone keeps the tiles cached before it trusted (see below).
    std::array<uint8_t, 24> now{};
    trusted = state.stamped && ReadFileStamp(state, now) && now == state.stamp;
    // A layer made over another: its first commit. Any other writes into the layer it opened.
    ok = ReplaceStoredLayer(layer, reporter, 2, err) && (total == 0 || StillStored(layer, reporter, 95, err));
    if (ok && records) ok = records(err);
    std::optional<taviron::ehfa::TileWriter> writer; // ends before the change does
    if (state.tiled) writer.emplace(state.shared->file);
    for (std::size_t i = 0; i < total && ok; ++i) {
      const uint8_t *data;
      if (i < dirty.size()) {
        data = dirty[i].second->data.get();
      } else {
        if (!buffer) buffer = NewBuffer(state);
        if (!state.spill->Get(spilled[i - dirty.size()], buffer.get())) {
          lower::Report(err, reporter, 94, "Cannot read back a changed block of %.400s: %s", layer->name,
                        std::strerror(errno));
          ok = false;
          break;
        }
        data = buffer.get();
      }
      ok = WriteTile(layer, i < dirty.size() ? dirty[i].first : spilled[i - dirty.size()], data,
                     writer ? &*writer : nullptr, reporter, err);
      const int32_t percent = static_cast<int32_t>((i + 1) * 100 / total);
      if (ok && show && percent >= shown + 5) {
        emet_MeterInfoPrint(state.meter, percent, nullptr);
        shown = percent;
      }
    }
  } catch (...) { // out of memory half way: what the change wrote is undone, not left for the next commit
    EndChange(state.shared, false, reporter, 2, nullptr);
    EndReplacing(layer, false);
    throw;
  }
  const bool committed = EndChange(state.shared, ok, reporter, 2, ok ? err : nullptr);
  EndReplacing(layer, committed);
  if (!committed) return false;
  // The change counter moved by this commit alone (or not at all): nobody else committed meanwhile,
  // so what the cache holds is still what the file holds. Otherwise the next window drops it.
  std::array<uint8_t, 24> after{};
  if (trusted && ReadFileStamp(state, after) && ChangeCounter(after) - ChangeCounter(state.stamp) <= 1)
    state.stamp = after;
  else
    state.stamped = false;
  if (state.fresh && state.tiled) { // tiles stored now are replaced by later flushes
    for (auto &block : dirty) state.storedTiles.insert(block.first);
    state.storedTiles.insert(spilled.begin(), spilled.end());
  }
  Recycle(state, std::move(buffer));
  for (auto &block : dirty) block.second->dirty = false;
  state.recency.splice(state.recency.begin(), state.changedRecency); // unchanged now, as recent as they were
  if (state.spill) state.spill->Clear();
  if (show && shown < 100) emet_MeterInfoPrint(state.meter, 100.0, nullptr);
  return true;
}

int32_t ReadWindow(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *rect,
                   bool direct, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (layer && layer->external) return ReadExternal(layer, column, row, width, height, rect, reporter, err);
  if (!Usable(layer, reporter, err) || !CheckWindow(layer, width, height, reporter, err)) return -1;
  RectView view;
  if (!ViewOf(rect, width, height, view, reporter, err)) return -1;
  if (width == 0 || height == 0) return 0;
  const bool ok = !direct && StateOf(layer).transform
                      ? ReadTransformed(layer, column, row, width, height, view, reporter, err)
                      : Transfer(layer, column, row, width, height, view, false, reporter, err);
  return ok ? 0 : -1;
}

// The checks of WriteWindow before it moves a pixel.
bool WindowWritable(Eimg_Layer *layer, int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                    Eerr_ErrorReport **err) {
  RectView view;
  return Usable(layer, reporter, err) && CheckWindow(layer, width, height, reporter, err) &&
         ViewOf(rect, width, height, view, reporter, err);
}

bool WindowReadable(Eimg_Layer *layer, int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                    Eerr_ErrorReport **err) {
  if (layer && layer->external) return ExternalRectFits(width, height, rect, reporter, err);
  return WindowWritable(layer, width, height, rect, reporter, err);
}

int32_t WriteWindow(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                    const Egda_BaseData *rect, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!Usable(layer, reporter, err) || !CheckWindow(layer, width, height, reporter, err)) return -1;
  RectView view;
  if (!ViewOf(rect, width, height, view, reporter, err)) return -1;
  if (width == 0 || height == 0) return 0;
  return Transfer(layer, column, row, width, height, view, true, reporter, err) ? 0 : -1;
}

} // namespace taviron::eimg

namespace {

// Sixteen bytes at a time, four to a vector: each byte widened into the low bits of a 64-bit lane
// whose upper bits are those of 2^52, which makes the lane the double 2^52 + byte; less 2^52 it is
// the byte's value exactly. (One widening a vector and two plain operations, where converting
// through 32-bit integers takes a lane crossing and a two-step conversion for each.)
[[gnu::target("avx2")]] inline void FourBytesToDoubles(const uint8_t *from, double *out) {
  const __m256i high = _mm256_set1_epi64x(0x4330000000000000);
  int32_t word;
  std::memcpy(&word, from, sizeof word);
  const __m256i lanes = _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(word)), high);
  _mm256_storeu_pd(out, _mm256_sub_pd(_mm256_castsi256_pd(lanes), _mm256_castsi256_pd(high)));
}

[[gnu::target("avx2")]] void WideBytesToDoubles(const uint8_t *src, uint8_t *dst, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    auto *out = reinterpret_cast<double *>(dst + std::ptrdiff_t{i} * 8);
    FourBytesToDoubles(src + i, out);
    FourBytesToDoubles(src + i + 4, out + 4);
    FourBytesToDoubles(src + i + 8, out + 8);
    FourBytesToDoubles(src + i + 12, out + 12);
  }
  for (; i < n; ++i) {
    const double v = src[i];
    std::memcpy(dst + std::ptrdiff_t{i} * 8, &v, sizeof v);
  }
}

bool WideBytes() {
  static const bool wide = std::endian::native == std::endian::little && __builtin_cpu_supports("avx2");
  return wide;
}

} // namespace

void taviron::lower::eimg::BytesToDoubles(const uint8_t *src, uint8_t *dst, int32_t n) {
  if (WideBytes()) return WideBytesToDoubles(src, dst, n);
  for (int32_t i = 0; i < n; ++i) {
    const double v = src[i];
    std::memcpy(dst + std::ptrdiff_t{i} * 8, &v, sizeof v);
  }
}

extern "C" {

int32_t eimg_LayerRead(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                       Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  return ReadWindow(layer, column, row, width, height, rect, false, "eimg_LayerRead", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerWrite(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                        const Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  return WriteWindow(layer, column, row, width, height, rect, "eimg_LayerWrite", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerRasterPixelRectGet(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                                     Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  return ReadWindow(layer, column, row, width, height, rect, true, "eimg_LayerRasterPixelRectGet", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerRasterPixelRectSet(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                                     const Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  return WriteWindow(layer, column, row, width, height, rect, "eimg_LayerRasterPixelRectSet", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerRasterFlush(Eimg_Layer *layer, int32_t mode, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_LayerRasterFlush";
  lower::Clear(err);
  (void)mode;
  if (!Usable(layer, kReporter, err)) return -1;
  return FlushBlocks(layer, false, kReporter, err) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

} // extern "C"
