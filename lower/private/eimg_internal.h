// Raster layers: what the units of the family share (the open files, the layer's private part,
// options, opening and closing layers, moving windows). Not part of the C interface.
#ifndef TAVIRON_LOWER_EIMG_INTERNAL_H
#define TAVIRON_LOWER_EIMG_INTERNAL_H

#include <array>
#include <complex>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "eimg.h"
#include "eimg_stamps.h"
#include "emet.h"
#include "owned_records.h"

namespace taviron::eimg {

inline constexpr const char *kLayerDesignName = "Eimg_Layer";
inline constexpr int32_t kMaxBlockSide = 4096;
inline constexpr int64_t kMaxBlockBytes = int64_t{16} << 20;
// The block cache of a layer keeps at least 64 unchanged blocks and twice the blocks of the last
// window, and its changed blocks until the flush, within 64 MiB in all (fewer blocks when blocks
// are large, one at least).
inline constexpr std::size_t kMinCachedBlocks = 64;
inline constexpr std::size_t kCacheBytes = std::size_t{64} << 20;
// Buffers of tiles the caches let go of, kept for the next tiles the layers load.
inline constexpr std::size_t kPooledBytes = std::size_t{64} << 20;
// Blocks are stored together in tiles of about this many pixels a side (see ChooseTiling).
inline constexpr int32_t kTileSide = 512;
// Largest source window one resampled segment reads at once (pixels).
inline constexpr int64_t kMaxResampleWindow = int64_t{1} << 20;

inline bool ValidLayerType(int32_t type) { return type >= EIMG_THEMATIC && type <= EIMG_FFT_OF_REAL_DATA; }
inline bool ValidPixelType(int32_t type) { return type >= EGDA_TYPE_U1 && type <= EGDA_TYPE_C128; }
inline int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline bool IsComplexType(int32_t type) { return type == EGDA_TYPE_C64 || type == EGDA_TYPE_C128; }

// ---- Image files shared by the layers open on them ----

struct SharedFile {
  std::string key;
  Ehfa_File *file = nullptr;
  int32_t users = 0;
  std::mutex mutex; // one call into the file at a time
  // Under the mutex: the new layers of the file (made where no layer was) whose records wait for
  // their first commit, in the order they were made; and the layers whose records the change
  // under way writes (ReplaceStoredLayer, EndReplacing).
  std::vector<Eimg_Layer *> pending;
  std::vector<Eimg_Layer *> recording;
};

// The open file of that name, opened (or, with create, created) when no layer holds it yet.
SharedFile *Acquire(const std::string &name, bool create, Eint_InitToolkitData *init, const char *reporter,
                    Eerr_ErrorReport **err);
// Gives the file back; the last user closes it (committing). False with a report when the
// commit failed.
bool Release(SharedFile *shared, const char *reporter, Eerr_ErrorReport **err);

// Releases on scope exit unless kept.
struct FileHold {
  SharedFile *shared = nullptr;
  ~FileHold() { Release(shared, "", nullptr); }
  SharedFile *Keep() { return std::exchange(shared, nullptr); }
};

// Ends a change to the shared file (the caller holds its mutex): commits it when ok, else drops
// it, so that no change waits in the file for another layer's commit. False with a report when
// the commit failed.
bool EndChange(SharedFile *shared, bool ok, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// Writes the records of the file's new layers that wait for their first commit, and commits
// them (the caller holds the file's mutex): done before anything looks for layers by name, so
// that it finds them. False with a report.
bool CommitPendingRecords(SharedFile *shared, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// StampsOfCall (eimg_stamps.h): the stamps of the files of a stack's call, read once for all
// its layers.

// ---- Names ----

struct LayerName {
  std::string file;
  std::string node; // node path with its leading ":"; empty when the name has none
};

bool ParseName(const char *name, LayerName &out, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// The parent path and the last node name of a node path.
void SplitNode(const std::string &node, std::string &parent, std::string &last);

// ---- The open layer's private part ----

struct CachedBlock {
  std::unique_ptr<uint8_t[]> data;
  bool dirty = false;
  std::list<int64_t>::iterator position; // in the recency list of its kind (changed or not)
};

// The changed blocks a layer's cache had to let go of before the layer's flush: they reach the
// image file only with the flush, so they wait in a file of their own, without a name (the
// system removes it when it is closed, or when the process ends), in the image file's directory
// when it can hold one (else in the temporary directory). Blocks are all the same size; freed
// places are used again. The calls return false with errno set.
class SpillFile {
public:
  SpillFile(std::string directory, std::size_t blockBytes)
      : directory_(std::move(directory)), blockBytes_(blockBytes) {}
  ~SpillFile();
  SpillFile(const SpillFile &) = delete;
  SpillFile &operator=(const SpillFile &) = delete;

  bool Holds(int64_t key) const { return places_.count(key) != 0; }
  bool Empty() const { return places_.empty(); }
  // The keys of the blocks kept, in increasing order.
  std::vector<int64_t> Keys() const;
  // Keeps (or replaces) the block's bytes.
  bool Put(int64_t key, const uint8_t *data);
  // Copies the block's bytes out (it stays kept).
  bool Get(int64_t key, uint8_t *data) const;
  // Forgets one block, or all.
  void Drop(int64_t key);
  void Clear();

private:
  bool Open();

  std::string directory_;
  std::size_t blockBytes_;
  int fd_ = -1;
  std::unordered_map<int64_t, int64_t> places_; // block key -> place in the file
  std::vector<int64_t> free_;
  int64_t used_ = 0; // places handed out
};

enum class Method { Nearest, Bilinear, Cubic };

struct LayerState {
  SharedFile *shared = nullptr;
  int64_t entry = 0; // 0 while the layer replaces another (no stored block is its own yet)
  // Its record is not in the file yet: the first change this layer commits (its flush or close, a
  // record written below it) writes it in the same transaction (ReplaceStoredLayer). A layer made
  // over an existing layer of its node leaves the old layer in the file, whole, until then; a
  // layer made where none was waits in its file's pending layers (written before anything looks
  // for layers by name).
  bool replacing = false;
  std::string node;                     // the layer's node path in its file
  std::string directory;                // the directory of its file
  Eint_InitToolkitData *init = nullptr; // the toolkit record it was opened with
  int32_t elementSize = 0;
  std::size_t blockBytes = 0;
  // The unit the cache, the spill file and the flush work in: a tile of tileAcross x tileDown
  // blocks (tileWidth x tileHeight pixels, tilesAcross x tilesDown of them over the layer). A
  // tiled layer keeps each tile in one row of its file's tile table; a layer kept in blocks (files
  // made before tiles, layers smaller than a tile) has tiles of one block, one row of the block
  // table each.
  bool tiled = false;
  int32_t tileAcross = 1, tileDown = 1;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tilesAcross = 0, tilesDown = 0;
  std::size_t tileBytes = 0; // a whole tile's bytes: the size of a buffer of the cache
  // Made by this handle: none of its tiles was stored before its first flush, so a tile is
  // inserted plainly until a flush has stored it (storedTiles).
  bool fresh = false;
  std::unordered_set<int64_t> storedTiles;
  // While a flush replaces an old layer of its entry: the tiles it writes (sorted). The old
  // layer's tiles of those numbers are not deleted first but written over in place.
  std::vector<int64_t> overwritten;
  std::complex<double> boundary{0, 0};
  _exfr_XForm *transform = nullptr;
  Method method = Method::Nearest;
  Emet_MeterInfo *meter = nullptr;
  Egda_BaseData *excluded = nullptr;
  int32_t outputOption = 0;
  int32_t skipX = 1, skipY = 1; // statistics read every skipX-th column of every skipY-th row
  bool covariance = false;      // stack statistics compute the covariance (option 11)
  bool statistics = false;      // statistics and histogram computed and stored at close (option 7)
  Esta_AllStatsStack *counted = nullptr; // the statistics its writer counted, stored at close in their place
  Edsc_Table *table = nullptr;  // the descriptor table handed out by eimg_TableOpen (a heap block)
  // The descriptor table asked for while the layer's record waits for its first commit (option 9
  // at creation): its rows (0: none) and bin function, written with the record in that commit
  // (ReplaceStoredLayer), so that making the layer commits nothing of its own.
  int32_t waitingRows = 0;
  lower::BinFunctionPtr waitingBins;
  std::unordered_map<int64_t, CachedBlock> cache;
  std::list<int64_t> recency;        // the unchanged blocks, most recent first
  std::list<int64_t> changedRecency; // the changed blocks, most recent first
  std::size_t capacity = kMinCachedBlocks; // unchanged blocks kept
  std::unique_ptr<SpillFile> spill; // changed blocks out of the cache, until the flush
  // The header stamp of the file (its change counter among it) its unchanged cached blocks were
  // read under: a commit since then, by another layer or handle of this process or by another
  // process, drops them before the next window is moved, so a read never gives pixels the file
  // no longer holds and a write never brings them back.
  std::array<uint8_t, 24> stamp{};
  bool stamped = false;
  // The last look at the file found the layer replaced or deleted since it was opened: every
  // read looks again (until a look finds it as it was), not only after the next commit.
  bool replacedSinceOpened = false;
};

inline LayerState &StateOf(const Eimg_Layer *layer) { return *static_cast<LayerState *>(layer->internal); }

// Hands the buffers of the layer's cache to the pool of buffers (its cache is empty after).
void ReleaseTiles(LayerState &state);
// A layer with its private part (code 1 otherwise).
bool Usable(const Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err);
// Writes the layer's changed blocks to the file and commits them, as one unit (on the meter when
// asked); on failure nothing of them reaches the file and they stay changed. Records written with
// them (null: none) run in the same change, after the layer's own record and before the blocks:
// false with their report, and then nothing is committed.
using ChangeWriter = std::function<bool(Eerr_ErrorReport **)>;
bool FlushBlocks(Eimg_Layer *layer, bool meter, const char *reporter, Eerr_ErrorReport **err,
                 const ChangeWriter &records = nullptr);

// ---- Options ----

struct Option {
  int32_t code = 0;
  int32_t a = 0, b = 0;
  void *p = nullptr, *q = nullptr;
  const char *s = nullptr;
};

// Reads the option list; false with a report at an unknown keyword.
bool ParseOptions(va_list ap, std::vector<Option> &options, const char *reporter, int32_t code,
                  Eerr_ErrorReport **err);
// Which options of a list ApplyOptions takes: all, all but the descriptor tables (9), which write
// to the file, or only those.
enum class OptionPart { All, Settings, Tables };
bool ApplyOptions(Eimg_Layer *layer, const std::vector<Option> &options, const char *reporter, int32_t code,
                  Eerr_ErrorReport **err, OptionPart part = OptionPart::All);
void FreeRenderContext(Eimg_Layer *layer);

// ---- Layers ----

// Sets numberOfClasses from the stored descriptor table of a thematic layer (left 0 when it has
// none or it cannot be read: its readers report that). False with a report when out of memory.
bool ReadClassCount(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Writes the descriptor table (option 9) of rows rows and the bin function (null: direct bins
// from 0), committed at once; a layer whose record waits for its first commit keeps the table
// for that commit (see LayerState). False with a report.
bool WriteDescriptorTable(Eimg_Layer *layer, const char *name, int32_t rows, const Edsc_BinFunction *function,
                          const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Whether the stored descriptor table of the layer takes a table of rows rows (option 9 never
// makes a table shorter); false with a report (code) when it holds more rows or cannot be read.
bool DescriptorTableFits(Eimg_Layer *layer, int32_t rows, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Writes the table a layer keeps for its first commit into the file's open transaction (the
// caller holds the file's mutex), just after the layer's record. True without a table; false
// with a report.
bool WriteWaitingTable(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Commits the record of a layer that keeps a table for its first commit, with the table, so that
// the readers of its table find it (the caller does not hold the file's mutex). True without a
// table waiting; false with a report.
bool SettleWaitingTable(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err);
void FreeLayer(Eimg_Layer *layer);
// Opens the layer with its options; the descriptor tables (9) are written once the others are
// taken (an open refused leaves the file as it was), or not at all without tables (the caller
// applies them: OptionPart::Tables).
Eimg_Layer *OpenLayer(const char *name, Eint_InitToolkitData *init, const std::vector<Option> &options,
                      const char *reporter, Eerr_ErrorReport **err, bool tables = true);
Eimg_Layer *CreateLayer(const char *name, int32_t layerType, int32_t pixelType, int32_t width, int32_t height,
                        Eint_InitToolkitData *init, const std::vector<Option> &options, const char *reporter,
                        Eerr_ErrorReport **err);
// For a layer whose record is not in the file yet: writes its record in the file's open
// transaction (the caller holds the file's mutex), over the old layer's when it replaces one (the
// old layer's blocks and nodes gone), and gives the layer its entry; a new layer's record comes
// after those of the file's new layers made before it, written with it. The caller's change
// follows in the same transaction, and after EndChange the caller calls EndReplacing. True
// without a change for any other layer; false with a report.
bool ReplaceStoredLayer(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Whether the file still holds this layer at its node (the caller holds the file's mutex): its
// entry, with the record and tiling the layer was opened with. A layer made over it since (by
// another handle or process) or deleted is reported, code `code`: blocks of this layer's shape
// written there would break the layer that stands there now, and read there would not be its
// own (`reading` words the report for a read). True for a layer still replacing another.
bool StillStored(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err,
                 bool reading = false);
// Whether the layer's entry has a child of that name (the caller holds the file's mutex): 1 yes,
// 0 no (always for a layer still replacing another), -1 when the lookup failed (reported).
int32_t HasChild(const Eimg_Layer *layer, const char *child, const char *reporter, int32_t code,
                 Eerr_ErrorReport **err);
// Runs write(file, the layer's node path, err) (0 or -1 with a report) in one change of the
// file, committed at once, with the first commit of a layer that replaces another; a failed
// write commits nothing. 0, or -1 with a report (code 3; callee names the writer).
using BelowWriter = std::function<int32_t(Ehfa_File *, const char *, Eerr_ErrorReport **)>;
int32_t WriteBelow(Eimg_Layer *layer, const BelowWriter &write, const char *reporter, const char *callee,
                   Eerr_ErrorReport **err);
// The records written by the change (ReplaceStoredLayer): committed, they are the layers'; not
// committed, they are still to be written.
void EndReplacing(Eimg_Layer *layer, bool committed);
// Takes a layer out of its file's pending layers before it goes (the caller does not hold the
// file's mutex).
void ForgetPending(Eimg_Layer *layer);
// Writes back, gives the file back and frees the layer; false with a report.
bool CloseLayer(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err);
// Gives the file back and frees a layer that a failing call opened or made, writing nothing of
// it: no blocks, no statistics, and no first commit (a layer it was made over stays whole).
void DiscardLayer(Eimg_Layer *layer);
// The image files of layer names that stand nowhere yet, which a create may make: when the holder
// ends without Keep, those that no layer of the process holds then (the create gave up, its
// layers let go) are removed, so that a refused create leaves no file behind.
class MadeImageFiles {
public:
  MadeImageFiles() = default;
  MadeImageFiles(const MadeImageFiles &) = delete;
  MadeImageFiles &operator=(const MadeImageFiles &) = delete;
  ~MadeImageFiles();
  void Add(const char *layerName);
  void Keep() { files_.clear(); }

private:
  std::vector<std::string> files_;
};
// Moves a window between the layer and a pixel rectangle: 0, or -1 with a report. `direct`
// reads past the read transform.
int32_t ReadWindow(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *rect,
                   bool direct, const char *reporter, Eerr_ErrorReport **err);
int32_t WriteWindow(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                    const Egda_BaseData *rect, const char *reporter, Eerr_ErrorReport **err);
// Whether WriteWindow takes the layer, the window's size and the rectangle (the checks it makes
// before it moves a pixel); false with a report.
bool WindowWritable(Eimg_Layer *layer, int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                    Eerr_ErrorReport **err);
// Whether ReadWindow takes the layer, the window's size and the rectangle (the checks it makes
// before it moves a pixel); false with a report.
bool WindowReadable(Eimg_Layer *layer, int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                    Eerr_ErrorReport **err);

// ---- Layers of foreign formats (eimg_external.cpp) ----

// The driver that reads the file of the name (the newest registered first), or null.
const Eimg_ExternalFunctions *FindDriver(const char *name);
// Opens the layer through its driver; null with a report (code) on failure.
Eimg_Layer *OpenExternal(const Eimg_ExternalFunctions *driver, const char *name, const char *reporter,
                         int32_t code, Eerr_ErrorReport **err);
// Closes a layer of a foreign format and frees its record; false with a report.
bool CloseExternal(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err);
// Whether ReadExternal takes the window's size and the rectangle; false with a report.
bool ExternalRectFits(int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                      Eerr_ErrorReport **err);
// Reads a window of a layer of a foreign format into the rectangle: 0, or -1 with a report.
int32_t ReadExternal(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                     Egda_BaseData *rect, const char *reporter, Eerr_ErrorReport **err);
// Hands a driver's failure on: chains "Error reported by the <format> driver" above its report.
void ReportDriver(Eerr_ErrorReport **err, lower::CalleeReport &inner, const Eimg_ExternalFunctions *driver,
                  const char *reporter, int32_t code);

// ---- Areas of interest and block walks ----

// Fills mask (a one-byte raster of at least height x width) with 1 inside and 0 outside the area
// of interest attached to the layer, for the window of width x height pixels at (column, row).
// Installed by the package that owns areas of interest; false with a report on failure.
using AoiMaskRenderer = bool (*)(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                                 Egda_BaseData *mask, Eerr_ErrorReport **err);
// Installs the renderer (null removes it) and returns the one installed before.
AoiMaskRenderer SetAoiMaskRenderer(AoiMaskRenderer renderer);
// The layer's mask of the window: all 1 without an area of interest; through the renderer with
// one. A layer with an area of interest and no renderer installed is refused (never read whole).
bool WindowMask(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *mask,
                const char *reporter, int32_t code, Eerr_ErrorReport **err);

// Walks the window (null: the first layer whole) of the layer stacks block by block, on the block
// grid of the first layer of the first stack: reads every layer of every stack as pixelType into
// pixels.stacks (one stack of rectangles per layer stack, sized to the block) with the block's
// mask of the first layer's area of interest in pixels.mask, and calls block(context, pixels,
// column, row, err); the meter shows the share of blocks done (0 first, 100 at the end). False
// with a report when a read, the mask or a block fails, or the meter is cancelled.
using BlockFunction = bool (*)(void *context, Egda_BaseDataStackArray &pixels, int32_t column, int32_t row,
                               Eerr_ErrorReport **err);
// Value i (counted in storage order) of an excluded-values matrix, as f64.
double ExcludedValue(const Egda_BaseData &values, int32_t i);
// The statistics of one layer (option 7 at close): its pixels but those of its excluded values,
// block by block on its meter, with a histogram over bins (null: direct bins over the type's
// range for integer types of at most 16 bits, else the default bin function of a first pass).
// Null with a report (code 7).
Esta_AllStatsStack *LayerStatistics(Eimg_Layer *layer, const Edsc_BinFunction *bins, const char *reporter,
                                    Eerr_ErrorReport **err);
// The bin function of the layer's descriptor table: 1 read into out, 0 none stored, -1 failure
// (reported with code).
int32_t LayerBinFunction(Eimg_Layer *layer, lower::BinFunctionPtr &out, const char *reporter, int32_t code,
                         Eerr_ErrorReport **err);
// Writes the blocks of a layer made or opened with option 7 (at its close) with its statistics:
// the record "Statistics" with the excluded values below it, the histogram and its bin
// function in the descriptor table (made when the layer has none), counted over the layer as it
// reads before its blocks are written, and written in the change that writes them (FlushBlocks),
// committed with them. False with a report (the blocks are written all the same when only the
// statistics fail).
bool StoreStatistics(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err);
bool ApplyBlocks(Eimg_LayerStack *const *stacks, int32_t count, const Egda_Window *window, int32_t pixelType,
                 Emet_MeterInfo *meter, BlockFunction block, void *context, const char *reporter,
                 Eerr_ErrorReport **err);

} // namespace taviron::eimg

#endif
