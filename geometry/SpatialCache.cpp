// The spatial cache: the quadtree of feature boxes, the memory records and their overflow into
// the record store, box queries, and the flat evec_SpatialCache* functions.
//
// Stored records (32-bit words; offsets count bytes from the record's first word, so that a
// record means the same wherever its view is mapped):
//   record   0 kind (1 point, 2 arc or polygon), 1 box offset (20), 2 part count,
//            3 coordinates offset (52; 0 for a record that keeps only its box), 4 paged flag (1)
//   box      5-12 minimum x, minimum y, maximum x, maximum y (doubles)
//   point    13-23 matrix header: rows, columns, pixel type, object type, data offset, origin
//            offset, pitch, 0, count, element size, 0; then the data (compact, whole words)
//   block    13-17 block header: kind, 0, count, offset of the part offsets (72), 0; one word
//            per part (its header's offset, 0 for a missing part); then each part's matrix
//            header and data as for a point
//   box only 13 a zero word (a record that would not fit in one chunk of the store)
// The memory accounted for a record held in memory is 4 bytes per word of this layout.
#include "SpatialCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "EthrMutex.h"
#include "emsc.h"
#include "epmg.h"
#include "evec_internal.h"
#include "guard.h"

namespace geo = taviron::geometry;

namespace {

constexpr int32_t kLeafCapacity = 256;
constexpr int32_t kMaxQueryDepth = 1023;
constexpr std::size_t kReclaimEntries = 16384; // retired block entries that make an addition free them
constexpr uint32_t kFirstRoom = 16; // numbers in the first block of a node
constexpr int32_t kRecordWords = 5;
constexpr int32_t kBoxWords = 8;
constexpr int32_t kMatrixHeaderWords = 11;
constexpr int32_t kBlockHeaderWords = 5;
constexpr int32_t kBoxOffset = kRecordWords * 4;                     // 20
constexpr int32_t kCoordinatesOffset = (kRecordWords + kBoxWords) * 4; // 52
constexpr int32_t kPartsOffset = kCoordinatesOffset + kBlockHeaderWords * 4; // 72
constexpr int32_t kBoxOnlyWords = kRecordWords + kBoxWords + 1;      // 14
constexpr double kMegabyte = 1048576.0;

int64_t WordsOf(int64_t bytes) { return (bytes + 3) / 4; }

// Room for one more entry, so that the push_back that follows cannot fail: grown by doubling, as
// push_back itself would grow it (room for exactly one more each time would move every entry on
// every addition).
template <class V> void RoomForOneMore(V &v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(2 * v.size(), 8));
}

int64_t MatrixBytes(const Egda_BaseData &m) {
  return int64_t{m.rows} * m.columns * m.elementSize;
}

bool IsColumnMajor(const Egda_BaseData &m) {
  return m.objectType == EGDA_TABLE || m.objectType == EGDA_MATRIX;
}

// A matrix whose bytes can go to the store as they lie: laid out without gaps, no strings.
bool Storable(const Egda_BaseData *m) {
  return m && m->rows >= 0 && m->columns >= 0 && m->elementSize > 0 &&
         m->pixelType != EGDA_TYPE_STRING && (MatrixBytes(*m) == 0 || m->data);
}

// Boxes the tree can hold: finite, and within a magnitude at which the root, which grows by
// doubling towards a box outside it, stays finite. A box near the ends of the double range would
// make the doubled root infinite, and the insertion would grow it without end.
constexpr double kLargestCoordinate = 1e150;
bool FiniteBox(const BBox &b) {
  const auto within = [](double v) { return std::fabs(v) <= kLargestCoordinate; }; // false for NaN
  return within(b.min.x) && within(b.min.y) && within(b.max.x) && within(b.max.y);
}

// ---- Writing and reading stored records ---------------------------------------------------------

// The record, box and (for records with coordinates) nothing more: 13 words.
void RecordHead(int32_t *w, int32_t kind, int32_t partCount, bool coordinates, const double *box) {
  w[0] = kind;
  w[1] = kBoxOffset;
  w[2] = partCount;
  w[3] = coordinates ? kCoordinatesOffset : 0;
  w[4] = 1;
  std::memcpy(w + kRecordWords, box, 4 * sizeof(double));
}

// The words of one matrix in the store: its header and its data.
int64_t MatrixWords(const Egda_BaseData *m) {
  return kMatrixHeaderWords + (m ? WordsOf(MatrixBytes(*m)) : 0);
}

// Writes the header (at byte offset `at` of the record) and the data of a matrix; a missing
// matrix writes an empty header.
void AppendMatrix(CachedRecordStore &store, const Egda_BaseData *m, int32_t at) {
  int32_t header[kMatrixHeaderWords] = {};
  if (!m) {
    store.append(header, kMatrixHeaderWords);
    return;
  }
  // Data that does not lie compact is compacted first, as a matrix copy lays it out.
  const Egda_BaseData *source = m;
  Egda_BaseData *compact = nullptr;
  const int32_t compactPitch = (IsColumnMajor(*m) ? m->rows : m->columns) * m->elementSize;
  if (m->pitch != compactPitch && MatrixBytes(*m) > 0) {
    compact = egda_BaseDataCopy(m, nullptr, nullptr);
    if (!compact) throw std::bad_alloc();
    source = compact;
  }
  const int32_t dataAt = at + kMatrixHeaderWords * 4;
  header[0] = source->rows;
  header[1] = source->columns;
  header[2] = source->pixelType;
  header[3] = source->objectType;
  header[4] = dataAt;
  header[5] = dataAt + static_cast<int32_t>(source->origin - source->data);
  header[6] = source->pitch;
  header[8] = source->count;
  header[9] = source->elementSize;
  store.append(header, kMatrixHeaderWords);
  const int64_t bytes = MatrixBytes(*source);
  const int64_t whole = bytes / 4;
  if (whole > 0) store.append(reinterpret_cast<const int32_t *>(source->data), static_cast<int32_t>(whole));
  if (bytes % 4) {
    int32_t tail = 0;
    std::memcpy(&tail, source->data + whole * 4, static_cast<std::size_t>(bytes % 4));
    store.append(&tail, 1);
  }
  egda_BaseDataDelete(compact, nullptr);
}

// A matrix header over the stored matrix at byte offset `at` of the record (borrowing the data).
Egda_BaseData StoredMatrix(const int32_t *record, int32_t at) {
  const auto *base = reinterpret_cast<const uint8_t *>(record);
  int32_t w[kMatrixHeaderWords];
  std::memcpy(w, base + at, sizeof w);
  Egda_BaseData m{};
  m.rows = w[0];
  m.columns = w[1];
  m.pixelType = w[2];
  m.objectType = w[3];
  m.data = const_cast<uint8_t *>(base + w[4]);
  m.origin = const_cast<uint8_t *>(base + w[5]);
  m.pitch = w[6];
  m.ownsData = 0;
  m.count = w[8];
  m.elementSize = w[9];
  return m;
}

// ---- Copies into the cache's arena --------------------------------------------------------------
// A memory record's coordinates are laid out in the cache's arena as the copy functions of the
// lower layer would make them (compact data, the origin at the same element, the same bin
// function), but in one piece: the block, its part pointers, the matrix headers, then the data.
// The matrices borrow their data, which the arena owns.

constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

std::size_t MatrixArenaBytes(const Egda_BaseData &m) {
  return Aligned(sizeof(Egda_BaseData)) + Aligned(static_cast<std::size_t>(MatrixBytes(m)));
}

// The copy of a storable matrix at `at`, which moves past it.
Egda_BaseData *CopyMatrixTo(std::byte *&at, const Egda_BaseData &source) {
  auto *target = new (at) Egda_BaseData{};
  auto *buffer = reinterpret_cast<uint8_t *>(at + Aligned(sizeof(Egda_BaseData)));
  at += MatrixArenaBytes(source);
  const int32_t size = source.elementSize;
  const bool columnMajor = IsColumnMajor(source);
  const int32_t majors = columnMajor ? source.columns : source.rows;
  const int32_t pitch = (columnMajor ? source.rows : source.columns) * size;
  if (pitch == source.pitch) {
    std::memcpy(buffer, source.data, static_cast<std::size_t>(MatrixBytes(source)));
  } else {
    for (int32_t i = 0; i < majors; ++i)
      std::memcpy(buffer + std::ptrdiff_t{i} * pitch, source.data + std::ptrdiff_t{i} * source.pitch,
                  static_cast<std::size_t>(pitch));
  }
  // Most origins are the data's first element: no division then.
  const std::ptrdiff_t offset = source.origin - source.data;
  std::ptrdiff_t majorOffset = 0, minorOffset = offset;
  if (offset != 0 && source.pitch) {
    majorOffset = offset / source.pitch;
    minorOffset = offset % source.pitch;
  }
  target->rows = source.rows;
  target->columns = source.columns;
  target->pixelType = source.pixelType;
  target->objectType = source.objectType;
  target->data = buffer;
  target->origin = buffer + majorOffset * pitch + minorOffset;
  target->pitch = pitch;
  target->ownsData = 0;
  target->count = source.rows * source.columns;
  target->elementSize = size;
  target->binFunction = source.binFunction;
  return target;
}

// ---- The two kinds of feature -------------------------------------------------------------------

std::atomic<int64_t> pointLimit{-1}, lineLimit{-1};

template <class T> struct Feature;

template <> struct Feature<Egda_BaseData> {
  static constexpr SpatialCacheBase::Kind kKind = SpatialCacheBase::kPoints;
  static std::atomic<int64_t> &Limit() { return pointLimit; }

  static Egda_BaseData *Copy(const Egda_BaseData *m, Egda_BaseData *into) {
    return egda_BaseDataCopy(m, into, nullptr);
  }
  static void Free(Egda_BaseData *m) { egda_BaseDataDelete(m, nullptr); }
  static bool StorableData(const Egda_BaseData *m) { return Storable(m); }
  static int64_t Words(const Egda_BaseData *m) {
    return kRecordWords + kBoxWords + MatrixWords(m);
  }
  static void AppendData(CachedRecordStore &store, const Egda_BaseData *m) {
    AppendMatrix(store, m, kCoordinatesOffset);
  }
  static Egda_BaseData *CopyStored(const int32_t *record, Egda_BaseData *into) {
    const Egda_BaseData m = StoredMatrix(record, kCoordinatesOffset);
    return Copy(&m, into);
  }
  // The arena bytes of a copy; 0 when the coordinates are copied by the lower layer instead.
  static std::size_t ArenaBytes(const Egda_BaseData *m) { return Storable(m) ? MatrixArenaBytes(*m) : 0; }
  static Egda_BaseData *CopyTo(std::byte *at, const Egda_BaseData *m) { return CopyMatrixTo(at, *m); }
};

template <> struct Feature<Efga_CoordinateBlock> {
  static constexpr SpatialCacheBase::Kind kKind = SpatialCacheBase::kLines;
  static std::atomic<int64_t> &Limit() { return lineLimit; }

  static Efga_CoordinateBlock *Copy(const Efga_CoordinateBlock *b, Efga_CoordinateBlock *into) {
    return efga_CoordBlockCopy(b, into, nullptr);
  }
  static void Free(Efga_CoordinateBlock *b) { efga_CoordBlockDelete(b, nullptr); }
  static bool StorableData(const Efga_CoordinateBlock *b) {
    if (!b || b->count < 0 || (b->count > 0 && !b->parts)) return false;
    for (int32_t i = 0; i < b->count; ++i)
      if (b->parts[i] && !Storable(b->parts[i])) return false;
    return true;
  }
  static int64_t Words(const Efga_CoordinateBlock *b) {
    int64_t words = kRecordWords + kBoxWords + kBlockHeaderWords + b->count;
    for (int32_t i = 0; i < b->count; ++i) words += MatrixWords(b->parts[i]);
    return words;
  }
  static void AppendData(CachedRecordStore &store, const Efga_CoordinateBlock *b) {
    const int32_t header[kBlockHeaderWords] = {b->kind ? b->kind : 2, 0, b->count, kPartsOffset, 0};
    store.append(header, kBlockHeaderWords);
    int64_t at = kPartsOffset + int64_t{b->count} * 4;
    for (int32_t i = 0; i < b->count; ++i) {
      const int32_t offset = b->parts[i] ? static_cast<int32_t>(at) : 0;
      store.append(&offset, 1);
      at += MatrixWords(b->parts[i]) * 4;
    }
    at = kPartsOffset + int64_t{b->count} * 4;
    for (int32_t i = 0; i < b->count; ++i) {
      AppendMatrix(store, b->parts[i], static_cast<int32_t>(at));
      at += MatrixWords(b->parts[i]) * 4;
    }
  }
  static Efga_CoordinateBlock *CopyStored(const int32_t *record, Efga_CoordinateBlock *into) {
    const auto *base = reinterpret_cast<const uint8_t *>(record);
    int32_t header[kBlockHeaderWords];
    std::memcpy(header, base + kCoordinatesOffset, sizeof header);
    const int32_t count = header[2];
    std::vector<Egda_BaseData> matrices(static_cast<std::size_t>(count));
    std::vector<Egda_BaseData *> parts(static_cast<std::size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
      int32_t at;
      std::memcpy(&at, base + header[3] + 4 * i, sizeof at);
      if (!at) continue;
      matrices[i] = StoredMatrix(record, at);
      parts[i] = &matrices[i];
    }
    Efga_CoordinateBlock block{header[0], 0, count, parts.data()};
    return Copy(&block, into);
  }
  static std::size_t ArenaBytes(const Efga_CoordinateBlock *b) {
    if (!StorableData(b)) return 0;
    std::size_t bytes = Aligned(sizeof(Efga_CoordinateBlock)) +
                        Aligned(sizeof(Egda_BaseData *) * static_cast<std::size_t>(std::max(b->count, 1)));
    for (int32_t i = 0; i < b->count; ++i)
      if (b->parts[i]) bytes += MatrixArenaBytes(*b->parts[i]);
    return bytes;
  }
  static Efga_CoordinateBlock *CopyTo(std::byte *at, const Efga_CoordinateBlock *b) {
    auto *block = new (at) Efga_CoordinateBlock{b->kind, 0, b->count, nullptr};
    at += Aligned(sizeof(Efga_CoordinateBlock));
    block->parts = reinterpret_cast<Egda_BaseData **>(at);
    at += Aligned(sizeof(Egda_BaseData *) * static_cast<std::size_t>(std::max(b->count, 1)));
    for (int32_t i = 0; i < b->count; ++i) block->parts[i] = b->parts[i] ? CopyMatrixTo(at, *b->parts[i]) : nullptr;
    return block;
  }
};

// Whether a chain says no more than that the preference holds no value: its deepest report is
// the database's "no value", which leaves the default in force without anything having failed.
bool OnlyNoValue(const Eerr_ErrorReport *chain) {
  const Eerr_ErrorReport *deepest = chain;
  while (deepest && deepest->next) deepest = deepest->next;
  return deepest && deepest->reporter && std::strcmp(deepest->reporter, "epmg_GetPreference") == 0 &&
         deepest->code == 3;
}

// The memory limit of the kind in bytes, read from the preferences on first use. A limit that is
// not set is the default; only a read that failed is logged.
template <class T> int64_t MemoryLimit() {
  std::atomic<int64_t> &limit = Feature<T>::Limit();
  const int64_t known = limit.load();
  if (known >= 0) return known;
  Eerr_ErrorReport *inner = nullptr;
  double megabytes = epmg_GetNumberPreference("vector", "memcache_limit", 1024, &inner);
  if (inner) {
    const bool failed = !OnlyNoValue(inner);
    eerr_DeleteErrorReportEx(&inner);
    if (failed) taviron::lower::LogMessage(0, &inner, "failed to get memcache limit, using 1024(MB)");
    eerr_DeleteErrorReportEx(&inner);
    megabytes = 1024;
  }
  if (!(megabytes == megabytes)) megabytes = 1024;
  // Whole megabytes, counted in 64 bits; a negative limit keeps nothing in memory.
  megabytes = std::clamp(std::trunc(megabytes), 0.0, 8e12);
  const auto bytes = static_cast<int64_t>(megabytes * kMegabyte);
  limit.store(bytes);
  return bytes;
}

// The quarter box i (Quad00, Quad01, Quad10, Quad11) of a box.
BBox Quarter(BBox &box, int i) {
  std::unique_ptr<BBox> q(i == 0 ? box.Quad00() : i == 1 ? box.Quad01() : i == 2 ? box.Quad10() : box.Quad11());
  return *q;
}

// The quarter boxes of a box, as Quarter makes them (the same arithmetic, corners put in order).
struct Quarters {
  double x[3], y[3]; // minimum, middle, maximum
  explicit Quarters(const BBox &b)
      : x{b.min.x, b.min.x + (b.max.x - b.min.x) * 0.5, b.max.x}, y{b.min.y, b.min.y + (b.max.y - b.min.y) * 0.5, b.max.y} {}
  // Quarter i contains the feature box (the test of Contains).
  bool Contains(int i, const double *b) const {
    const double x0 = x[i & 1], x1 = x[(i & 1) + 1], y0 = y[i >> 1], y1 = y[(i >> 1) + 1];
    return unsigned{b[0] >= std::min(x0, x1)} & unsigned{b[1] >= std::min(y0, y1)} & unsigned{b[2] <= std::max(x0, x1)} &
           unsigned{b[3] <= std::max(y0, y1)};
  }
};

// The first child of a split node, in order, whose box contains the feature box (null: none). All
// four are tested without branches: which quarter a feature falls in is not predictable. The
// children of a node that split are its quarters, whose boxes are worked out from its own box
// rather than read from the four children; only a root that grew keeps its old root, of another
// box, as a child (`grown`: the node is such a root).
SpatialCacheNode *FirstContaining(const SpatialCacheNode &node, const double *b, bool grown) {
  unsigned found = 0;
  if (grown) {
    for (unsigned i = 0; i < 4; ++i) {
      const BBox &c = node.children[i]->box;
      const unsigned in = unsigned{b[0] >= c.min.x} & unsigned{b[1] >= c.min.y} & unsigned{b[2] <= c.max.x} &
                          unsigned{b[3] <= c.max.y};
      found |= in << i;
    }
  } else {
    const Quarters q(node.box);
    for (unsigned i = 0; i < 4; ++i) found |= unsigned{q.Contains(static_cast<int>(i), b)} << i;
  }
  return found ? node.children[std::countr_zero(found)].get() : nullptr;
}

// A box that halving can still make smaller in some direction.
bool Divisible(const BBox &b) {
  const double mx = b.min.x + (b.max.x - b.min.x) * 0.5, my = b.min.y + (b.max.y - b.min.y) * 0.5;
  return (mx > b.min.x && mx < b.max.x) || (my > b.min.y && my < b.max.y);
}

// The node's box contains the feature box (minimum x, minimum y, maximum x, maximum y), edges
// included, as BBox::Contains.
bool Contains(const BBox &node, const double *b) {
  return b[0] >= node.min.x && b[1] >= node.min.y && b[2] <= node.max.x && b[3] <= node.max.y;
}


// BBox::Size of a feature box: the larger of its width and height.
double SizeOf(const double *b) { return std::max(b[2] - b[0], b[3] - b[1]); }

// Appends the subtree's nodes, children before parents.
void PostOrder(SpatialCacheNode *node, std::vector<SpatialCacheQuery::Listed> &out) {
  const bool split = node->split.load(std::memory_order_acquire);
  if (split)
    for (auto &child : node->children) PostOrder(child.get(), out);
  out.push_back({node, split});
}

// Moves the position to the first listed node from `from` on that has numbers or has split since
// it was listed, entering it with its current block (which the query's second held block keeps
// from being freed); false when there is none (the tree phase is over).
bool Advance(SpatialCacheQuery &query, SpatialCacheQuery::Position &at, std::size_t from) {
  for (std::size_t i = from; i < query.nodes.size(); ++i) {
    const SpatialCacheQuery::Listed &listed = query.nodes[i];
    std::atomic<const SpatialCacheNumbers::Block *> &current = listed.node->numbers.Current();
    if (listed.node->numbers.Count() > 0 ||
        (!listed.splitWhenListed && listed.node->split.load(std::memory_order_acquire))) {
      // Held, then read again: a block the cache gave up meanwhile is not taken.
      const SpatialCacheNumbers::Block *block = current.load(std::memory_order_acquire);
      for (;;) {
        query.hold->held[1].store(block, std::memory_order_seq_cst);
        const SpatialCacheNumbers::Block *again = current.load(std::memory_order_seq_cst);
        if (again == block) break;
        block = again;
      }
      at.cursor = i;
      at.block = block;
      at.countAtEntry = block ? block->count.load(std::memory_order_acquire) : 0;
      at.numberCursor = 0;
      return true;
    }
  }
  return false;
}

// The feature box (minimum x, minimum y, maximum x, maximum y) meets the query's box, edges
// included (the test of BBox::Intersects; a box that is not a number meets every box, as it meets
// every node).
[[gnu::always_inline]] inline bool Meets(const SpatialCacheQuery &q, const double *b) {
  return !((b[0] > q.box[2]) | (b[1] > q.box[3]) | (q.box[0] > b[2]) | (q.box[1] > b[3]));
}

// The first number at or after the cursor of the block whose box meets the query's box; the count
// at entry when there is none.
[[gnu::always_inline]] inline std::size_t NextMeeting(const SpatialCacheQuery &q, const SpatialCacheNumbers::Block *block,
                                                      std::size_t k, std::size_t count) {
  while (k < count && !Meets(q, block->Box(k))) ++k;
  return k;
}

// Moves the position past the numbers whose boxes miss the query's box, to the next one that meets
// it, through the listed nodes; false when the tree phase has no more. A node that has split since
// it was listed stops the search with true: the next step deals with it.
bool Settle(SpatialCacheQuery &query, SpatialCacheQuery::Position &at) {
  for (;;) {
    const SpatialCacheQuery::Listed &listed = query.nodes[at.cursor];
    if (!listed.splitWhenListed && listed.node->split.load(std::memory_order_acquire)) return true;
    at.numberCursor = at.block ? NextMeeting(query, at.block, at.numberCursor, at.countAtEntry) : at.countAtEntry;
    if (at.numberCursor < at.countAtEntry) return true;
    if (!Advance(query, at, at.cursor + 1)) return false;
  }
}

// What a query that has left its tree phase marks as held in its hold record: no block, only the
// sign that it reads the tree no more (never dereferenced).
const char kSequentialMarkByte = 0;
const SpatialCacheNumbers::Block *SequentialMark() {
  return reinterpret_cast<const SpatialCacheNumbers::Block *>(&kSequentialMarkByte);
}

// The box of the number a query handed out last on this thread, for the box lookup that follows.
struct LastHanded {
  uint64_t cache; // the cache's serial; 0 for none
  int32_t number;
  double box[4];
};
thread_local LastHanded lastHanded{0, 0, {}};

std::atomic<uint64_t> cacheSerials{0};

// Notes a number of the tree phase at or above the first unheld one when the query began (rare:
// kept out of the usual step), so that the sequential phase passes over it. A query that left out
// nodes notes only those above the cache's first unheld number `firstUnheld` and goes on above the
// others, as above one it could not note. False when a query that left out none cannot note it: the
// number is not handed out then, and the sequential phase, which hands out every number from the
// first unheld one when the query began that is not noted, hands it out in its turn.
[[gnu::noinline]] bool NoteReturned(SpatialCacheQuery &q, int32_t number, int32_t firstUnheld) noexcept {
  if (!q.pruned || number > firstUnheld) {
    try {
      q.returned.push_back(number);
      return true;
    } catch (...) {
      if (!q.pruned) return false;
    }
  }
  if (number >= q.nextSequential) q.nextSequential = number + 1;
  return true;
}

// Hands out a number of the tree phase of a query of the cache `serial`: noted against the
// sequential phase, its box kept for the box lookup that follows. False when the number is left to
// the sequential phase (NoteReturned). `firstUnheld` gives the cache's first number not held.
template <class FirstUnheld>
[[gnu::always_inline]] inline bool HandOut(SpatialCacheQuery &q, uint64_t serial, int32_t number, const double *box,
                                           FirstUnheld firstUnheld) {
  if (number >= q.firstUnheldAtBegin) {
    if (!NoteReturned(q, number, firstUnheld())) return false;
  } else if (number >= q.nextSequential) {
    q.nextSequential = number + 1;
  }
  LastHanded &last = lastHanded;
  last.cache = serial;
  last.number = number;
  std::memcpy(last.box, box, sizeof last.box);
  return true;
}

// The box of the number this thread's last query handed out last, when that is the number asked.
[[gnu::always_inline]] inline bool LastHandedBox(uint64_t serial, int32_t number, void *values) {
  const LastHanded &last = lastHanded;
  if (last.cache != serial || last.number != number) return false;
  std::memcpy(values, last.box, sizeof last.box);
  return true;
}

// The step most calls of a query take: a number of the node entered whose box meets the query's
// box and after which the node has another such number, from the block it had when it was
// entered, which no addition changes. It needs the version only when the node has split since,
// and is not taken then (false: the full step decides). `firstUnheld` gives the cache's first
// number not held.
template <class FirstUnheld>
[[gnu::always_inline]] inline bool NextInBlock(SpatialCacheQuery &q, uint64_t serial, FirstUnheld firstUnheld,
                                               int32_t &number) {
  if (q.treeDone || !q.handedTwice.empty()) return false;
  SpatialCacheQuery::Position &at = q.at;
  const SpatialCacheQuery::Listed &listed = q.nodes[at.cursor];
  if (at.numberCursor + 1 >= at.countAtEntry ||
      (!listed.splitWhenListed && listed.node->split.load(std::memory_order_acquire)))
    return false;
  const SpatialCacheNumbers::Block *block = at.block;
  const std::size_t k = NextMeeting(q, block, at.numberCursor, at.countAtEntry);
  const std::size_t after = k < at.countAtEntry ? NextMeeting(q, block, k + 1, at.countAtEntry) : k;
  if (after >= at.countAtEntry) {
    at.numberCursor = k; // the numbers passed over miss the box
    return false;
  }
  at.numberCursor = after;
  const int32_t found = block->values[k];
  if (!HandOut(q, serial, found, block->Box(k), firstUnheld)) return false; // the full step goes on
  number = found;
  return true;
}

// The count of the nodes from `node` down (PostOrder lists as many).
std::size_t CountNodes(const SpatialCacheNode *node) {
  std::size_t count = 1;
  if (node->split.load(std::memory_order_acquire))
    for (const auto &child : node->children) count += CountNodes(child.get());
  return count;
}

// Room for `size` entries, grown by doubling as push_back grows it.
template <class V> void Reserve(V &v, std::size_t size) {
  if (size > v.capacity()) v.reserve(std::max(size, 2 * v.capacity()));
}

// ---- Walking below a node without listing its subtree --------------------------------------------
// A query that cannot list the nodes below a node that split under its walk walks them in place,
// under the cache's lock: the entry before the node's (a node already walked) takes each node of
// the subtree in turn, children before parents, and the node's entry stays as it was listed, so
// that the walk comes back to it, split since listed, after each one. The pair is recognised by the
// earlier entry: a node listed split below a node listed whole after it, which no listing makes
// (a node listed whole had nothing below it then, and the nodes listed before it were there then).
// The nodes of the subtree are entered whole and marked split, so that a split under the walk
// leaves the numbers it had when it was entered to be walked to their end: the numbers below it
// come from those, or were added after the query began, which its sequential phase hands out.

// The node's box meets the query's box (the test of Collect).
bool NodeMeets(const SpatialCacheQuery &q, const SpatialCacheNode *node) {
  const BBox &n = node->box;
  return !(q.box[0] > n.max.x || q.box[1] > n.max.y || n.min.x > q.box[2] || n.min.y > q.box[3]);
}

// The first node of the walk of the subtree of `node`, children first, through the nodes that meet
// the query's box; null when the node misses it.
SpatialCacheNode *FirstBelow(const SpatialCacheQuery &q, SpatialCacheNode *node) {
  if (!NodeMeets(q, node)) return nullptr;
  while (node->split.load(std::memory_order_acquire)) {
    SpatialCacheNode *next = nullptr;
    for (auto &child : node->children)
      if (NodeMeets(q, child.get())) {
        next = child.get();
        break;
      }
    if (!next) break;
    node = next;
  }
  return node;
}

// The parent of `node` in the subtree of `top`; null when `node` is not below `top`.
SpatialCacheNode *ParentBelow(SpatialCacheNode *top, const SpatialCacheNode *node) {
  if (!top->split.load(std::memory_order_acquire)) return nullptr;
  for (auto &child : top->children)
    if (child.get() == node) return top;
  const BBox &b = node->box;
  for (auto &child : top->children) {
    const BBox &c = child->box;
    if (b.min.x >= c.min.x && b.min.y >= c.min.y && b.max.x <= c.max.x && b.max.y <= c.max.y)
      if (SpatialCacheNode *parent = ParentBelow(child.get(), node)) return parent;
  }
  return nullptr;
}

// The entry before the position's takes the subtree of the position's node in place.
bool WalkingBelow(const SpatialCacheQuery &q, std::size_t cursor) {
  if (cursor == 0) return false;
  const SpatialCacheQuery::Listed &before = q.nodes[cursor - 1], &listed = q.nodes[cursor];
  return before.splitWhenListed && !listed.splitWhenListed && before.node != listed.node &&
         ParentBelow(listed.node, before.node);
}

// Under the cache's lock, the node at the query's position having split since it was listed: goes
// on without more room. A node that had handed out numbers of the block it was entered with was
// whole then: that block is walked to its end, and the nodes below are left out. Otherwise the
// subtree is walked in place, one node after another (nothing of it was handed out yet).
void WalkWithoutRoom(SpatialCacheQuery &q) {
  SpatialCacheQuery::Position &at = q.at;
  std::size_t cursor = at.cursor;
  SpatialCacheQuery::Listed &listed = q.nodes[cursor];
  SpatialCacheNode *next = nullptr;
  if (WalkingBelow(q, cursor)) {
    SpatialCacheNode *done = q.nodes[cursor - 1].node;
    SpatialCacheNode *parent = ParentBelow(listed.node, done);
    std::size_t i = 0;
    while (parent->children[i].get() != done) ++i;
    for (++i; i < 4 && !next; ++i) next = FirstBelow(q, parent->children[i].get());
    if (!next && parent != listed.node) next = parent;
  } else if (at.numberCursor > 0) {
    listed.splitWhenListed = true;
    return;
  } else {
    for (std::size_t i = 0; i < 4 && !next; ++i) next = FirstBelow(q, listed.node->children[i].get());
    if (next && cursor == 0) {
      // Begin left room for this one entry: the walk's first node is the only one with none before it.
      q.nodes.insert(q.nodes.begin(), SpatialCacheQuery::Listed{next, true});
      ++cursor;
    }
  }
  if (!next) {
    // The subtree has been walked: the node's own numbers are last.
    q.nodes[cursor].splitWhenListed = true;
    q.treeDone = !Advance(q, at, cursor);
    return;
  }
  q.nodes[cursor - 1] = {next, true};
  q.treeDone = !Advance(q, at, cursor - 1);
}

} // namespace

// ---- The numbers of a node ----------------------------------------------------------------------

std::unique_ptr<SpatialCacheNumbers::Block> SpatialCacheNumbers::Block::Make(uint32_t room) {
  const std::size_t numbers = (std::size_t{room} * sizeof(int32_t) + 7) & ~std::size_t{7};
  void *raw = ::operator new(sizeof(Block) + numbers + 4 * std::size_t{room} * sizeof(double));
  std::unique_ptr<Block> block(new (raw) Block);
  block->capacity = room;
  block->values = reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(raw) + sizeof(Block));
  block->boxes = reinterpret_cast<double *>(reinterpret_cast<uint8_t *>(raw) + sizeof(Block) + numbers);
  return block;
}

void SpatialCacheNumbers::Append(int32_t number, const double *box, Retired &retired) {
  Block *block = owned_.get();
  const uint32_t count = block ? block->count.load(std::memory_order_relaxed) : 0;
  if (!block || count == block->capacity) {
    if (block && block->capacity > UINT32_MAX / 2) throw std::bad_alloc();
    RoomForOneMore(retired);
    std::unique_ptr<Block> grown = Block::Make(block ? 2 * block->capacity : kFirstRoom);
    if (count) {
      std::memcpy(grown->values, block->values, count * sizeof(int32_t));
      std::memcpy(grown->boxes, block->boxes, 4 * count * sizeof(double));
    }
    grown->count.store(count, std::memory_order_relaxed);
    block = grown.get();
    current_.store(block, std::memory_order_seq_cst);
    if (owned_) retired.push_back(std::move(owned_));
    owned_ = std::move(grown);
  }
  block->values[count] = number;
  std::memcpy(block->boxes + 4 * std::size_t{count}, box, 4 * sizeof(double));
  block->count.store(count + 1, std::memory_order_release);
  count_.store(count + 1, std::memory_order_release);
}

std::vector<int32_t> SpatialCacheNumbers::TakeAll(Retired &retired) {
  std::vector<int32_t> taken(begin(), end());
  if (owned_) {
    RoomForOneMore(retired);
    count_.store(0, std::memory_order_release);
    current_.store(nullptr, std::memory_order_seq_cst);
    retired.push_back(std::move(owned_));
  }
  return taken;
}

void SpatialCacheNumbers::Adopt(SpatialCacheNumbers &from, Retired &retired) {
  std::unique_ptr<Block> old = std::move(owned_);
  owned_ = std::move(from.owned_);
  from.current_.store(nullptr, std::memory_order_relaxed);
  from.count_.store(0, std::memory_order_relaxed);
  const Block *block = owned_.get();
  current_.store(block, std::memory_order_seq_cst);
  count_.store(block ? block->count.load(std::memory_order_relaxed) : 0, std::memory_order_release);
  if (old) retired.push_back(std::move(old));
}

// ---- SpatialCacheBase ---------------------------------------------------------------------------

std::atomic<int64_t> SpatialCacheBase::memoryInUse_{0};

SpatialCacheBase::SpatialCacheBase(Kind kind) : serial_(++cacheSerials), kind_(kind) {}

// Queries still alive (which may no longer be used) forget the cache, so that deleting them later
// touches nothing of it.
SpatialCacheBase::~SpatialCacheBase() {
  for (SpatialCacheHold *h = holds_.load(std::memory_order_acquire); h;) {
    if (h->taken.load(std::memory_order_acquire) && h->query) h->query->hold = nullptr;
    SpatialCacheHold *next = h->next;
    delete h;
    h = next;
  }
}

void SpatialCacheBase::TakeHold(SpatialCacheQuery *query) {
  SpatialCacheHold *hold = nullptr;
  for (SpatialCacheHold *h = holds_.load(std::memory_order_acquire); h && !hold; h = h->next) {
    bool taken = false;
    if (!h->taken.load(std::memory_order_relaxed) &&
        h->taken.compare_exchange_strong(taken, true, std::memory_order_acq_rel))
      hold = h;
  }
  if (!hold) {
    hold = new SpatialCacheHold;
    hold->taken.store(true, std::memory_order_relaxed);
    hold->next = holds_.load(std::memory_order_relaxed);
    while (!holds_.compare_exchange_weak(hold->next, hold, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
  }
  hold->query = query;
  query->hold = hold;
}

void SpatialCacheBase::HeldBlocks(std::vector<const SpatialCacheNumbers::Block *> &out) const {
  for (const SpatialCacheHold *h = holds_.load(std::memory_order_acquire); h; h = h->next)
    for (const auto &held : h->held)
      if (const SpatialCacheNumbers::Block *block = held.load(std::memory_order_seq_cst))
        out.push_back(block);
}

int64_t SpatialCacheBase::MemoryInUse() { return memoryInUse_.load(); }

void SpatialCacheBase::ForgetMemoryLimits() {
  pointLimit.store(-1);
  lineLimit.store(-1);
}

// ---- SpatialCache<T> ----------------------------------------------------------------------------

// The member types the header only names stay inside the library (the class itself is exported,
// and would lend them its visibility).
#define SPATIAL_CACHE_INTERNAL __attribute__((visibility("hidden")))

// A feature held in memory: its coordinates lie in the cache's arena, or were copied by the lower
// layer (coordinates the arena does not take) and are freed by Release. A plain record (empty when
// zero), kept in the chunks of the boxes; the cache releases every record before the chunks go.
template <class T> struct SPATIAL_CACHE_INTERNAL SpatialCache<T>::Record {
  T *data;
  int64_t bytes;
  int32_t partCount;
  bool held;
  bool inArena;

  void Release() {
    if (data && !inArena) Feature<T>::Free(data);
    data = nullptr;
    held = false;
    inArena = false;
  }
};

namespace {

// Chunks of the arenas that caches gave up, kept for the next cache up to a bound: a layer opened
// again, or another layer, fills its cache in memory the process already has instead of asking the
// system for fresh pages, which a first search over a large layer would otherwise spend most of its
// time faulting in.
class ArenaChunks {
public:
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKept = 256; // 256 MB at most

  static std::unique_ptr<std::byte[]> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!kept_.empty()) {
        std::unique_ptr<std::byte[]> chunk = std::move(kept_.back());
        kept_.pop_back();
        return chunk;
      }
    }
    return std::unique_ptr<std::byte[]>(new std::byte[kBytes]);
  }
  static void Give(std::vector<std::unique_ptr<std::byte[]>> &chunks) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &chunk : chunks) {
      if (kept_.size() >= kKept) break;
      if (kept_.capacity() == kept_.size()) kept_.reserve(kKept);
      kept_.push_back(std::move(chunk));
    }
    chunks.clear();
  }

private:
  static inline std::mutex mutex_;
  static inline std::vector<std::unique_ptr<std::byte[]>> kept_;
};

} // namespace

// The coordinates of the memory records, in chunks that live until the cache spills or goes: a
// record costs no allocation of its own. A copy larger than a quarter chunk takes a block of its
// own size.
template <class T> struct SPATIAL_CACHE_INTERNAL SpatialCache<T>::Arena {
  std::vector<std::unique_ptr<std::byte[]>> chunks; // of ArenaChunks::kBytes
  std::vector<std::unique_ptr<std::byte[]>> large;
  std::map<const std::byte *, std::size_t> blocks; // every chunk and large block by its start: its size
  std::byte *at = nullptr;
  std::size_t left = 0;
  std::size_t heapCopies = 0; // memory records copied by the lower layer instead (not in the arena)

  ~Arena() { ArenaChunks::Give(chunks); }

  std::byte *Take(std::size_t bytes) {
    if (bytes <= left) {
      std::byte *p = at;
      at += bytes;
      left -= bytes;
      return p;
    }
    if (bytes > ArenaChunks::kBytes / 4) {
      RoomForOneMore(large);
      std::unique_ptr<std::byte[]> block(new std::byte[bytes]);
      blocks.emplace(block.get(), bytes);
      large.push_back(std::move(block));
      return large.back().get();
    }
    RoomForOneMore(chunks);
    std::unique_ptr<std::byte[]> chunk = ArenaChunks::Take();
    blocks.emplace(chunk.get(), ArenaChunks::kBytes);
    chunks.push_back(std::move(chunk));
    std::byte *p = chunks.back().get();
    at = p + bytes;
    left = ArenaChunks::kBytes - bytes;
    return p;
  }

  // Whether the address lies in one of the arena's blocks.
  bool Holds(const void *address) const {
    const auto *p = static_cast<const std::byte *>(address);
    auto after = blocks.upper_bound(p);
    if (after == blocks.begin()) return false;
    --after;
    return std::less<const std::byte *>()(p, after->first + after->second);
  }
};

// A held feature: its memory record, or its stored record (valid until the next store access).
template <class T> struct SPATIAL_CACHE_INTERNAL SpatialCache<T>::Held {
  Record *memory = nullptr;
  const int32_t *stored = nullptr;
  explicit operator bool() const { return memory || stored; }
};

// The boxes of the held features by number, in memory whatever holds the records, and the memory
// records beside them: chunks of kChunk numbers (four doubles of box each, NaN while the number is
// not held, and a record each) found through a directory. Chunks never move and a directory that
// is outgrown stays behind its successor, so readers of boxes need no lock; records are read and
// written under the cache's lock only. A box is written once, before its number enters the tree,
// and read with atomic loads of its values: a reader sees a box whole or sees a NaN in it (not
// held). Chunks a cache gives up are kept for the next cache of the process (up to a bound), which
// then fills memory the process already has instead of faulting in fresh pages.
template <class T> struct SPATIAL_CACHE_INTERNAL SpatialCache<T>::Boxes {
  static constexpr int kShift = 10;
  static constexpr std::size_t kChunk = std::size_t{1} << kShift;
  static constexpr std::size_t kKept = 512; // chunks kept for later caches (about 28 MB)
  struct Chunk {
    double values[kChunk][4];
    Record records[kChunk];
  };
  struct Directory {
    std::size_t size;
    std::unique_ptr<std::atomic<Chunk *>[]> chunks;
    std::unique_ptr<Directory> previous;
    explicit Directory(std::size_t n) : size(n), chunks(new std::atomic<Chunk *>[n]) {
      for (std::size_t i = 0; i < n; ++i) chunks[i].store(nullptr, std::memory_order_relaxed);
    }
  };

  std::atomic<Directory *> directory{nullptr};
  std::unique_ptr<Directory> ownedDirectory;
  std::vector<std::unique_ptr<Chunk>> ownedChunks;
  // Under the cache's lock. The numbers added while no query could read the tree, in the order of
  // their additions: they go into the tree, in that order, before a query begins or an addition
  // goes into the tree (the tree is then the one the additions one by one would have made). And
  // the hold records the queries of the cache have taken, which tell whether a query is live and
  // whether it has left its tree phase.
  std::vector<int32_t> pending;
  std::vector<SpatialCacheHold *> queryHolds;
  // The roots made by growing toward a feature outside the tree (under the cache's lock): the only
  // nodes whose children are not all their quarters.
  std::vector<const SpatialCacheNode *> grownRoots;
  bool Grown(const SpatialCacheNode *node) const {
    return !grownRoots.empty() && std::find(grownRoots.begin(), grownRoots.end(), node) != grownRoots.end();
  }

  static std::mutex &KeptMutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Never destroyed: a cache that goes while the process exits may still give its chunks back.
  static std::vector<std::unique_ptr<Chunk>> &Kept() {
    static auto *kept = new std::vector<std::unique_ptr<Chunk>>;
    return *kept;
  }

  Boxes() = default;
  Boxes(const Boxes &) = delete;
  Boxes &operator=(const Boxes &) = delete;
  // The records are released by then (ReleaseRecords).
  ~Boxes() {
    std::lock_guard<std::mutex> lock(KeptMutex());
    std::vector<std::unique_ptr<Chunk>> &kept = Kept();
    for (auto &chunk : ownedChunks) {
      if (kept.size() >= kKept) break;
      if (kept.capacity() == kept.size()) kept.reserve(kKept);
      kept.push_back(std::move(chunk));
    }
  }

  // A chunk of no boxes and empty records.
  static std::unique_ptr<Chunk> NewChunk() {
    std::unique_ptr<Chunk> chunk;
    {
      std::lock_guard<std::mutex> lock(KeptMutex());
      if (!Kept().empty()) {
        chunk = std::move(Kept().back());
        Kept().pop_back();
      }
    }
    if (!chunk) chunk.reset(new Chunk); // every value is set below
    std::fill_n(&chunk->values[0][0], kChunk * 4, std::numeric_limits<double>::quiet_NaN());
    std::fill_n(chunk->records, kChunk, Record{});
    return chunk;
  }

  Chunk *ChunkOf(int32_t number) const {
    const Directory *d = directory.load(std::memory_order_acquire);
    const std::size_t c = static_cast<uint32_t>(number) >> kShift;
    if (number < 1 || !d || c >= d->size) return nullptr;
    return d->chunks[c].load(std::memory_order_acquire);
  }
  static std::size_t Index(int32_t number) { return static_cast<uint32_t>(number) & (kChunk - 1); }

  // The four values of the number's box, or null when its chunk does not exist.
  double *Slot(int32_t number) const {
    Chunk *chunk = ChunkOf(number);
    return chunk ? chunk->values[Index(number)] : nullptr;
  }

  bool Get(int32_t number, double out[4]) const {
    double *v = Slot(number);
    if (!v) return false;
    for (int i = 0; i < 4; ++i) out[i] = std::atomic_ref<double>(v[i]).load(std::memory_order_relaxed);
    return out[0] == out[0] && out[1] == out[1] && out[2] == out[2] && out[3] == out[3];
  }

  // Under the cache's lock: the chunk of a number from 1, made when missing.
  Chunk &Make(int32_t number) {
    const std::size_t c = static_cast<uint32_t>(number) >> kShift;
    Directory *d = ownedDirectory.get();
    if (!d || c >= d->size) {
      auto grown = std::make_unique<Directory>(std::max(c + 1, d ? 2 * d->size : std::size_t{16}));
      for (std::size_t i = 0; d && i < d->size; ++i)
        grown->chunks[i].store(d->chunks[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
      grown->previous = std::move(ownedDirectory);
      ownedDirectory = std::move(grown);
      d = ownedDirectory.get();
      directory.store(d, std::memory_order_release);
    }
    Chunk *chunk = d->chunks[c].load(std::memory_order_relaxed);
    if (!chunk) {
      RoomForOneMore(ownedChunks);
      std::unique_ptr<Chunk> made = NewChunk();
      chunk = made.get();
      d->chunks[c].store(chunk, std::memory_order_release);
      ownedChunks.push_back(std::move(made));
    }
    return *chunk;
  }

  // Under the cache's lock.
  void Set(int32_t number, const double *box) {
    double *v = Make(number).values[Index(number)];
    for (int i = 0; i < 4; ++i) std::atomic_ref<double>(v[i]).store(box[i], std::memory_order_relaxed);
  }

  // Under the cache's lock: the number is no longer held.
  void Clear(int32_t number) {
    if (double *v = Slot(number))
      for (int i = 0; i < 4; ++i)
        std::atomic_ref<double>(v[i]).store(std::numeric_limits<double>::quiet_NaN(),
                                            std::memory_order_relaxed);
  }

  // Under the cache's lock (no other writer): the box of a held number.
  const double *At(int32_t number) const { return Slot(number); }

  // Under the cache's lock: the memory record of a number (null when its chunk does not exist),
  // and one that exists.
  Record *RecordAt(int32_t number) const {
    Chunk *chunk = ChunkOf(number);
    return chunk ? &chunk->records[Index(number)] : nullptr;
  }
  Record &MakeRecord(int32_t number) { return Make(number).records[Index(number)]; }

  // Under the cache's lock: whether an addition may wait outside the tree. It may while a query is
  // live and every live query has left its tree phase: such queries read the tree no more, and a
  // query that begins puts the waiting numbers into the tree first. (A search that reads a layer
  // for the first time adds every feature while its query hands out the numbers in order.)
  bool MayWait() const {
    bool sequential = false;
    for (const SpatialCacheHold *hold : queryHolds) {
      if (!hold->taken.load(std::memory_order_acquire)) continue;
      if (hold->held[0].load(std::memory_order_seq_cst) != SequentialMark()) return false;
      sequential = true;
    }
    return sequential;
  }

  // Under the cache's lock: notes the hold record of a query that begins.
  void NoteHold(SpatialCacheHold *hold) {
    if (std::find(queryHolds.begin(), queryHolds.end(), hold) != queryHolds.end()) return;
    RoomForOneMore(queryHolds);
    queryHolds.push_back(hold);
  }

  // Under the cache's lock, within a change: puts the waiting numbers into the tree, in order. Out
  // of memory, the number that could not go in and those after it go on waiting (still held), and
  // the failure is thrown: the tree then holds the numbers before it, as it would had they been
  // added one by one, and the next try goes on from there.
  void InsertPending(SpatialCache &cache) {
    std::size_t i = 0;
    try {
      for (; i < pending.size(); ++i) cache.Insert(pending[i], At(pending[i]));
    } catch (...) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
      throw;
    }
    pending.clear();
  }

  // Under the cache's lock: calls visit(number, record, box) for every held memory record, in the
  // order of the numbers.
  template <class Visit> void ForEachRecord(Visit &&visit) {
    const Directory *d = ownedDirectory.get();
    for (std::size_t c = 0; d && c < d->size; ++c) {
      Chunk *chunk = d->chunks[c].load(std::memory_order_relaxed);
      if (!chunk) continue;
      for (std::size_t i = 0; i < kChunk; ++i)
        if (chunk->records[i].held)
          visit(static_cast<int32_t>((c << kShift) | i), chunk->records[i], chunk->values[i]);
    }
  }
  void ReleaseRecords() {
    for (auto &chunk : ownedChunks)
      for (Record &record : chunk->records) record.Release();
  }
};

template <class T>
SpatialCache<T>::SpatialCache(const BBox &root)
    : SpatialCacheBase(Feature<T>::kKind), root_(new SpatialCacheNode(root)), boxes_(new Boxes), arena_(new Arena) {}

template <class T>
SpatialCache<T> *SpatialCache<T>::Create(const MVS *layer, const _exfr_XForm *xform) {
  if (!layer || !geo::IsCoordMatrix(layer->bBox, 2, 2)) return nullptr;
  const geo::Steps box(*layer->bBox);
  const double x0 = box.X(0), y0 = box.Y(0), x1 = box.X(1), y1 = box.Y(1);
  double corners[8] = {x0, y0, x1, y1, x0, y1, x1, y0};
  Egda_BaseData *matrix = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, corners, nullptr);
  if (!matrix) return nullptr;
  Eerr_ErrorReport *inner = nullptr;
  Evec_Bbox *bounds = nullptr;
  if (exfr_TransformN(xform, matrix, matrix, 4, &inner))
    bounds = evec_GetBboxFromMatrixN(nullptr, matrix, 4, &inner);
  egda_BaseDataDelete(matrix, nullptr);
  if (inner || !bounds) {
    eerr_DeleteErrorReportEx(&inner);
    evec_BboxDelete(bounds, nullptr);
    return nullptr;
  }
  const geo::Steps b(*bounds);
  const BBox root(b.X(0), b.Y(0), b.X(1), b.Y(1));
  evec_BboxDelete(bounds, nullptr);
  if (!FiniteBox(root)) return nullptr;

  std::unique_ptr<SpatialCache> cache(new SpatialCache(root));
  cache->mutex_ = ethr_MutexCreate();
  if (!cache->mutex_) return nullptr;
  return cache.release();
}

template <class T> SpatialCache<T>::~SpatialCache() {
  ethr_MutexDestroy(mutex_);
  delete root_.load();
  boxes_->ReleaseRecords();
  memoryInUse_ -= total_;
  store_.reset();
}

// The version is changed and checked by read-modify-write operations (no fences, which the thread
// checker does not follow): a reader's check that comes before an addition's start in their order
// happens before the addition's changes, and one that comes after sees the version moved.
template <class T> void SpatialCache<T>::BeginChange() { version_.fetch_add(1, std::memory_order_acq_rel); }

template <class T> void SpatialCache<T>::EndChange() { version_.fetch_add(1, std::memory_order_release); }

template <class T> bool SpatialCache<T>::Unchanged(uint64_t version) const {
  return version_.fetch_add(0, std::memory_order_acq_rel) == version;
}

template <class T> typename SpatialCache<T>::Held SpatialCache<T>::Find(int32_t number) {
  Held held;
  if (number < 1) return held;
  if (Record *record = boxes_->RecordAt(number); record && record->held) {
    held.memory = record;
    return held;
  }
  // A record written to the store by a spill that did not finish has an empty memory entry.
  if (store_) held.stored = store_->record(number);
  return held;
}

template <class T> bool SpatialCache<T>::BoxValues(int32_t number, double values[4]) const {
  return LastHandedBox(serial_, number, values) || boxes_->Get(number, values);
}

template <class T> bool SpatialCache<T>::GetBox(int32_t number, BBox &box) {
  double v[4];
  if (!(LastHandedBox(serial_, number, v) || boxes_->Get(number, v))) return false;
  // The corners as they are (the values are in order).
  box.min.x = v[0];
  box.min.y = v[1];
  box.max.x = v[2];
  box.max.y = v[3];
  return true;
}

template <class T> int32_t SpatialCache<T>::GetPartCount(int32_t number) {
  EthrMutex guard(mutex_);
  const Held held = Find(number);
  return held.memory ? held.memory->partCount : held.stored ? held.stored[2] : 0;
}

template <class T> bool SpatialCache<T>::Has(int32_t number) {
  EthrMutex guard(mutex_);
  const Held held = Find(number);
  return held.memory ? held.memory->data != nullptr : held.stored && held.stored[3] != 0;
}

template <class T> T *SpatialCache<T>::Get(int32_t number, T *destination) {
  EthrMutex guard(mutex_);
  const Held held = Find(number);
  // The coordinates the cache holds for a feature (as Index hands them back) are never written
  // over by a copy of another's.
  if (destination && !(held.memory && held.memory->data == destination)) {
    bool ours = arena_->Holds(destination);
    if (!ours && arena_->heapCopies > 0)
      boxes_->ForEachRecord([&](int32_t, const Record &record, const double *) { ours |= record.data == destination; });
    if (ours) return nullptr;
  }
  if (held.memory) return held.memory->data ? Feature<T>::Copy(held.memory->data, destination) : nullptr;
  if (held.stored && held.stored[3] != 0) return Feature<T>::CopyStored(held.stored, destination);
  return nullptr;
}

// ---- The quadtree -------------------------------------------------------------------------------
// Changed under the lock, between BeginChange and EndChange.

template <class T>
bool SpatialCache<T>::InsertIntoChildren(SpatialCacheNode *node, int32_t number, const double *box) {
  for (auto &child : node->children)
    if (InsertNode(child.get(), number, box)) return true;
  return false;
}

template <class T>
bool SpatialCache<T>::AllSamePoint(const SpatialCacheNode *node, const double *first) {
  auto same = [&](int32_t number) {
    const double *b = boxes_->At(number);
    return b && SizeOf(b) <= 0 && b[2] == first[2] && b[3] == first[3];
  };
  if (node->numbers.size() == kLeafCapacity)
    return std::all_of(node->numbers.begin(), node->numbers.end(), same);
  return same(node->numbers.back());
}

// Splits a full leaf and puts the feature in. The node's numbers go, in order, each to the first
// child whose box contains its box, as InsertIntoChildren would take them, and the rest stay; then
// the feature goes where InsertNode takes it. The children and the numbers that stay are built
// apart, in a node no query reaches, and published by steps that cannot fail: an addition that
// runs out of memory on the way leaves the node as it was. The boxes are read from the node's own
// block, which holds the same values as the cache's boxes.
template <class T> void SpatialCache<T>::Split(SpatialCacheNode *node, int32_t number, const double *box) {
  SpatialCacheNode apart(node->box);
  for (int i = 0; i < 4; ++i) apart.children[i] = std::make_unique<SpatialCacheNode>(Quarter(node->box, i));
  apart.split.store(true, std::memory_order_relaxed);
  const SpatialCacheNumbers::Block *old = node->numbers.Current().load(std::memory_order_relaxed);
  const std::size_t count = node->numbers.Count();
  for (std::size_t k = 0; k < count; ++k) {
    const int32_t n = old->values[k];
    const double *b = old->Box(k);
    SpatialCacheNode *below = FirstContaining(apart, b, false); // the children are the node's quarters
    if (!below)
      apart.numbers.Append(n, b, retired_);
    else if (!below->split.load(std::memory_order_relaxed) &&
             below->numbers.Count() < static_cast<std::size_t>(kLeafCapacity))
      below->numbers.Append(n, b, retired_); // a leaf with room: where InsertNode puts it
    else
      InsertNode(below, n, b);
  }
  if (!InsertNode(&apart, number, box)) apart.numbers.Append(number, box, retired_);
  RoomForOneMore(retired_);
  for (int i = 0; i < 4; ++i) node->children[i] = std::move(apart.children[i]);
  node->split.store(true, std::memory_order_release);
  node->numbers.Adopt(apart.numbers, retired_);
}

// Walks down from the node (false when the node's box does not contain the feature's) to the
// deepest node that takes the feature: the first child, in order, whose box contains it, as long
// as there is one; a full leaf splits on the way. Out of memory, the tree stays as it was.
template <class T>
bool SpatialCache<T>::InsertNode(SpatialCacheNode *node, int32_t number, const double *box) {
  if (!Contains(node->box, box)) return false;
  for (;;) {
    if (node->split.load(std::memory_order_relaxed)) {
      SpatialCacheNode *below = FirstContaining(*node, box, boxes_->Grown(node));
      if (!below) {
        node->numbers.Append(number, box, retired_);
        return true;
      }
      node = below;
      continue;
    }
    if (node->numbers.size() < kLeafCapacity) {
      node->numbers.Append(number, box, retired_);
      return true;
    }
    // Coincident points never split a leaf; nor does a box at the limit of precision, which no
    // split could make smaller.
    const double *first = boxes_->At(node->numbers.front());
    if ((first && SizeOf(first) == 0 && AllSamePoint(node, first)) || !Divisible(node->box)) {
      node->numbers.Append(number, box, retired_);
      return true;
    }
    Split(node, number, box);
    return true;
  }
}

template <class T> void SpatialCache<T>::GrowRoot(const double *box) {
  SpatialCacheNode *oldRoot = root_.load(std::memory_order_relaxed);
  BBox old = oldRoot->box;
  const bool right = box[2] > old.max.x, up = box[3] > old.max.y;
  double w = old.Width(), h = old.Height();
  // A root without width or height cannot grow by doubling, and one so thin that doubling would
  // take more than 64 steps to reach the feature would make its other side overflow meanwhile: such
  // a side grows to the distance the feature lies away from it instead.
  constexpr double kSteps = 18446744073709551616.0; // 2^64
  const double dx = right ? box[2] - old.max.x : old.min.x - box[0];
  const double dy = up ? box[3] - old.max.y : old.min.y - box[1];
  const bool thinX = !(w > 0) || w * kSteps < dx, thinY = !(h > 0) || h * kSteps < dy;
  if (thinX || thinY) {
    const double reach = std::max({dx, dy, w, h});
    if (thinX) w = reach;
    if (thinY) h = reach;
  }
  BBox grown(right ? old.min.x : old.max.x - 2 * w, up ? old.min.y : old.max.y - 2 * h,
             right ? old.min.x + 2 * w : old.max.x, up ? old.min.y + 2 * h : old.max.y);
  RoomForOneMore(boxes_->grownRoots);
  auto root = std::make_unique<SpatialCacheNode>(grown);
  const int keep = right ? (up ? 0 : 2) : (up ? 1 : 3);
  for (int i = 0; i < 4; ++i)
    if (i != keep) root->children[i] = std::make_unique<SpatialCacheNode>(Quarter(grown, i));
  root->children[keep].reset(oldRoot);
  root->split.store(true, std::memory_order_relaxed);
  boxes_->grownRoots.push_back(root.get());
  root_.store(root.release(), std::memory_order_release);
}

// Out of memory, the feature is not in the tree and the rest of the tree is as it was, but for
// the roots grown on the way, which hold nothing yet and change no query's answer.
template <class T> void SpatialCache<T>::Insert(int32_t number, const double *box) {
  while (!InsertNode(root_.load(std::memory_order_relaxed), number, box)) GrowRoot(box);
}

// Frees the blocks the nodes gave up that no live query holds. A query marks a block held, then
// reads it again from its node; a node gives a block up before this reads the marks (all
// sequentially consistent): a block a query may still read is among them.
template <class T> void SpatialCache<T>::FreeRetired() {
  std::vector<const SpatialCacheNumbers::Block *> held;
  HeldBlocks(held);
  std::sort(held.begin(), held.end());
  std::size_t kept = 0;
  retiredEntries_ = 0;
  for (auto &block : retired_) {
    if (!std::binary_search(held.begin(), held.end(), block.get())) continue;
    retiredEntries_ += block->capacity;
    retired_[kept++] = std::move(block);
  }
  retired_.resize(kept);
}

// ---- Memory records and the store ---------------------------------------------------------------

template <class T>
void SpatialCache<T>::WriteStored(int32_t number, int32_t partCount, const double *box,
                                  const T *coordinates) {
  const bool storable = Feature<T>::StorableData(coordinates);
  const int64_t words = storable ? Feature<T>::Words(coordinates) : 0;
  const bool whole = storable && words < store_->chunkElements();
  int32_t head[kRecordWords + kBoxWords + 1] = {};
  RecordHead(head, Feature<T>::kKind, partCount, whole, box);
  try {
    store_->beginRecordAt(whole ? static_cast<int32_t>(words) : kBoxOnlyWords, number);
    if (whole) {
      store_->append(head, kRecordWords + kBoxWords);
      Feature<T>::AppendData(*store_, coordinates);
    } else {
      store_->append(head, kBoxOnlyWords);
    }
  } catch (...) {
    store_->removeRecord(number);
    throw;
  }
}

template <class T> void SpatialCache<T>::Spill() {
  if (!store_) {
    auto store = std::make_unique<CachedRecordStore>();
    store->beginRecordAt(0, 0); // record 0 has no words: numbering starts at 1
    store_ = std::move(store);
  }
  boxes_->ForEachRecord([this](int32_t number, Record &record, const double *box) {
    WriteStored(number, record.partCount, box, record.data);
    const int64_t bytes = record.bytes;
    record.Release();
    total_ -= bytes;
    memoryInUse_ -= bytes;
  });
  arena_ = std::make_unique<Arena>();
  spilled_ = true;
}

template <class T> void SpatialCache<T>::SpillToFile() {
  EthrMutex guard(mutex_);
  Spill();
}

template <class T>
T *SpatialCache<T>::Index(int32_t number, int32_t partCount, const BBox &box, T *coordinates) {
  if (number < 1 || number == INT32_MAX || !coordinates || !FiniteBox(box)) return coordinates;
  double held4[4];
  if (boxes_->Get(number, held4)) return coordinates; // held already (tested again under the lock)
  const int64_t limit = MemoryLimit<T>();
  EthrMutex guard(mutex_);
  return Add(number, partCount, box, coordinates, limit);
}

template <class T> void SpatialCache<T>::IndexMany(const Addition *additions, std::size_t count) {
  if (count == 0) return;
  const int64_t limit = MemoryLimit<T>();
  EthrMutex guard(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    const Addition &a = additions[i];
    if (a.number < 1 || a.number == INT32_MAX || !a.coordinates || !FiniteBox(a.box)) continue;
    Add(a.number, a.partCount, a.box, const_cast<T *>(a.coordinates), limit);
  }
}

template <class T>
T *SpatialCache<T>::Add(int32_t number, int32_t partCount, const BBox &box, T *coordinates, int64_t limit) {
  const double values[4] = {box.min.x, box.min.y, box.max.x, box.max.y};
  if (Find(number)) return coordinates;
  if (!spilled_ && memoryInUse_.load() > limit) {
    try {
      Spill();
    } catch (const std::exception &) {
      // The store could not take the records: they stay in memory, and the next addition tries
      // again.
    }
  }

  // The record first, then the box, then the number in the tree: a reader that finds the number
  // finds its box and record. A copy into the arena is written last, with the tree still
  // changing: records are read only under the lock, and the memory then waits once for the tree's
  // writes and the copy's together.
  T *held = coordinates;
  int64_t bytes = 0;
  std::byte *arenaCopy = nullptr;
  if (spilled_) {
    WriteStored(number, partCount, values, coordinates);
  } else {
    Record &record = boxes_->MakeRecord(number);
    const std::size_t arenaBytes = Feature<T>::ArenaBytes(coordinates);
    T *copy = nullptr;
    if (arenaBytes) {
      arenaCopy = arena_->Take(arenaBytes);
    } else if (!(copy = Feature<T>::Copy(coordinates, nullptr))) {
      return coordinates;
    } else {
      ++arena_->heapCopies;
    }
    bytes = 4 * (arenaBytes || Feature<T>::StorableData(coordinates) ? Feature<T>::Words(coordinates) : kBoxOnlyWords);
    record.data = copy;
    record.inArena = arenaBytes != 0;
    record.partCount = partCount;
    record.bytes = bytes;
    record.held = true;
    total_ += bytes;
    memoryInUse_ += bytes;
  }
  BeginChange();
  try {
    boxes_->Set(number, values);
    if (boxes_->MayWait()) {
      RoomForOneMore(boxes_->pending);
      boxes_->pending.push_back(number);
    } else {
      boxes_->InsertPending(*this);
      Insert(number, values);
    }
    if (!spilled_) {
      Record &record = *boxes_->RecordAt(number);
      if (arenaCopy) record.data = Feature<T>::CopyTo(arenaCopy, coordinates);
      held = record.data;
    }
  } catch (...) {
    boxes_->Clear(number);
    EndChange();
    if (spilled_) {
      store_->removeRecord(number);
    } else {
      Record &record = *boxes_->RecordAt(number);
      if (record.data && !record.inArena) --arena_->heapCopies;
      record.Release();
      total_ -= bytes;
      memoryInUse_ -= bytes;
    }
    throw;
  }
  // From here on nothing fails: the feature is held. (A held number has its box, and reading the
  // boxes cannot fail as reading the store might.)
  if (number == firstUnheld_.load(std::memory_order_relaxed)) {
    int32_t next = number;
    double heldBox[4];
    while (next < INT32_MAX && boxes_->Get(next, heldBox)) ++next;
    firstUnheld_.store(next, std::memory_order_relaxed);
  }
  EndChange();
  if (retired_.size() > retiredCounted_) {
    for (std::size_t i = retiredCounted_; i < retired_.size(); ++i) retiredEntries_ += retired_[i]->capacity;
    retiredCounted_ = retired_.size();
    if (retiredEntries_ >= kReclaimEntries) {
      // Kept for a later addition when the list of held blocks cannot be made.
      try {
        FreeRetired();
        retiredCounted_ = retired_.size();
      } catch (const std::bad_alloc &) {
      }
    }
  }
  return held;
}

// ---- Queries ------------------------------------------------------------------------------------
// A query reads the tree without the lock when the version is even and the same after the read;
// otherwise it reads again under the lock. Numbers are read from the block a node had when the
// query entered it, which no addition changes.

// Lists the nodes from `node` down that meet the box, children before parents (the box tests of
// BBox::Intersects and BBox::Size, written out on the node's values).
template <class T>
void SpatialCache<T>::Collect(SpatialCacheQuery &query, SpatialCacheNode *node, const BBox &box,
                              double minSize, int32_t depth) {
  const BBox &n = node->box;
  if (box.min.x > n.max.x || box.min.y > n.max.y || n.min.x > box.max.x || n.min.y > box.max.y) return;
  if ((depth > 0 && std::max(n.max.x - n.min.x, n.max.y - n.min.y) < minSize) || depth > kMaxQueryDepth) {
    query.pruned = true;
    return;
  }
  const bool split = node->split.load(std::memory_order_acquire);
  if (split)
    for (auto &child : node->children) Collect(query, child.get(), box, minSize, depth + 1);
  query.nodes.push_back({node, split});
}

template <class T> SpatialCacheQuery *SpatialCache<T>::Begin(const BBox &box, double minSize) {
  auto query = std::make_unique<SpatialCacheQuery>();
  query->cache = this;
  query->nodes.reserve(64);
  query->box[0] = box.min.x;
  query->box[1] = box.min.y;
  query->box[2] = box.max.x;
  query->box[3] = box.max.y;
  TakeHold(query.get());
  {
    EthrMutex guard(mutex_);
    boxes_->NoteHold(query->hold);
    if (!boxes_->pending.empty()) {
      // Out of memory, the query fails and the numbers not yet in the tree go on waiting.
      BeginChange();
      try {
        boxes_->InsertPending(*this);
      } catch (...) {
        EndChange();
        throw;
      }
      EndChange();
      // The blocks the nodes gave up meanwhile (as an addition frees them); kept when that fails.
      try {
        FreeRetired();
        retiredCounted_ = retired_.size();
      } catch (const std::bad_alloc &) {
      }
    }
  }
  const uint64_t version = version_.load(std::memory_order_acquire);
  bool settled = false;
  if (!(version & 1)) {
    query->firstUnheldAtBegin = firstUnheld_.load(std::memory_order_relaxed);
    Collect(*query, root_.load(std::memory_order_acquire), box, minSize, 0);
    query->treeDone = !(Advance(*query, query->at, 0) && Settle(*query, query->at));
    settled = Unchanged(version);
  }
  if (!settled) {
    query->nodes.clear();
    query->at = {};
    query->pruned = false;
    EthrMutex guard(mutex_);
    query->firstUnheldAtBegin = firstUnheld_.load(std::memory_order_relaxed);
    Collect(*query, root_.load(std::memory_order_relaxed), box, minSize, 0);
    query->treeDone = !(Advance(*query, query->at, 0) && Settle(*query, query->at));
  }
  // Room for the entry a walk below the first listed node takes (WalkWithoutRoom).
  Reserve(query->nodes, query->nodes.size() + 1);
  query->hold->held[0].store(query->treeDone ? SequentialMark() : query->at.block, std::memory_order_seq_cst);
  return query.release();
}

// One step of the tree phase from the position `at` (the query's own, or a copy of it): 1 with a
// number whose box meets the query's box, and that box (and the position moved on to the next
// such number, `done` set when there is none), 0 when the tree phase is over, -1 when the node at
// the position has split since it was listed.
template <class T>
int SpatialCache<T>::TreeStep(SpatialCacheQuery &query, SpatialCacheQuery::Position &at, int32_t &number,
                              double *box, bool &done) const {
  for (;;) {
    const SpatialCacheQuery::Listed &listed = query.nodes[at.cursor];
    if (!listed.splitWhenListed && listed.node->split.load(std::memory_order_acquire)) return -1;
    at.numberCursor = at.block ? NextMeeting(query, at.block, at.numberCursor, at.countAtEntry) : at.countAtEntry;
    if (at.numberCursor >= at.countAtEntry) {
      if (!Advance(query, at, at.cursor + 1)) return 0;
      continue;
    }
    const std::size_t k = at.numberCursor++;
    number = at.block->values[k];
    std::memcpy(box, at.block->Box(k), 4 * sizeof(double));
    done = !Settle(query, at);
    return 1;
  }
}

// The node at the query's position has split since it was listed: its numbers may have moved to
// the new nodes below it. Those nodes are listed, then the node again; the numbers the node had
// handed out already will not be handed out again. The room for that is made first; out of memory,
// the walk goes on without it (WalkWithoutRoom), so that nothing here fails.
template <class T> void SpatialCache<T>::SplitUnderWalk(SpatialCacheQuery &q) {
  SpatialCacheQuery::Position &at = q.at;
  SpatialCacheNode *node = q.nodes[at.cursor].node;
  bool room = !WalkingBelow(q, at.cursor);
  if (room) {
    try {
      std::size_t listed = 1;
      for (auto &child : node->children) listed += CountNodes(child.get());
      Reserve(q.nodes, q.nodes.size() + listed);
      Reserve(q.handedTwice, q.handedTwice.size() + at.numberCursor);
    } catch (const std::bad_alloc &) {
      room = false;
    }
  }
  if (room) {
    q.nodes[at.cursor].splitWhenListed = true;
    if (at.numberCursor > 0) {
      q.handedTwice.insert(q.handedTwice.end(), at.block->values, at.block->values + at.numberCursor);
      std::sort(q.handedTwice.begin(), q.handedTwice.end());
    }
    for (auto &child : node->children) PostOrder(child.get(), q.nodes);
    q.nodes.push_back({node, true});
    q.treeDone = !Advance(q, at, at.cursor + 1);
  } else {
    WalkWithoutRoom(q);
  }
  q.hold->held[0].store(q.treeDone ? SequentialMark() : at.block, std::memory_order_seq_cst);
}

// The sequential phase: the next number above every number handed out so far that the tree
// phase has not handed out; 0 once the numbers are exhausted. It begins at the first number not
// held when the query began: every number below it was in the tree then, and the tree phase has
// handed out those whose boxes meet the query's box. A query that left out nodes meeting its box
// (for their size or depth) begins above the highest held number its tree phase handed out.
template <class T> int32_t SpatialCache<T>::Sequential(SpatialCacheQuery &q) {
  if (!q.returnedSorted) {
    std::sort(q.returned.begin(), q.returned.end());
    q.returned.erase(std::unique(q.returned.begin(), q.returned.end()), q.returned.end());
    q.returnedSorted = true;
    if (!q.pruned && q.nextSequential >= 1) q.nextSequential = std::max(q.nextSequential, q.firstUnheldAtBegin);
  }
  int32_t number = q.nextSequential;
  if (number < 1) return 0;
  const std::vector<int32_t> &r = q.returned;
  std::size_t &i = q.returnedCursor;
  while (i < r.size() && r[i] < number) ++i;
  while (i < r.size() && r[i] == number) {
    if (number == INT32_MAX) {
      q.nextSequential = 0;
      return 0;
    }
    ++number;
    while (i < r.size() && r[i] < number) ++i;
  }
  q.nextSequential = number == INT32_MAX ? 0 : number + 1;
  return number;
}

template <class T> int32_t SpatialCache<T>::GetNext(SpatialCacheQuery *query) {
  int32_t next = 0;
  if (NextInBlock(*query, serial_, [this] { return firstUnheld_.load(std::memory_order_relaxed); }, next))
    return next;
  return GetNextFully(*query);
}

template <class T> int32_t SpatialCache<T>::GetNextFully(SpatialCacheQuery &q) {
  while (!q.treeDone) {
    SpatialCacheQuery::Position at = q.at;
    int32_t number = 0, firstUnheld = 0;
    double box[4];
    bool done = false;
    int step = 0;
    const uint64_t version = version_.load(std::memory_order_acquire);
    bool settled = false;
    if (!(version & 1)) {
      step = TreeStep(q, at, number, box, done);
      firstUnheld = firstUnheld_.load(std::memory_order_relaxed);
      settled = Unchanged(version);
    }
    if (!settled || step < 0) {
      EthrMutex guard(mutex_);
      at = q.at;
      done = false;
      step = TreeStep(q, at, number, box, done);
      if (at.block != q.at.block) q.hold->held[0].store(at.block, std::memory_order_seq_cst);
      q.at = at;
      if (step < 0) {
        SplitUnderWalk(q);
        continue;
      }
      firstUnheld = firstUnheld_.load(std::memory_order_relaxed);
    }
    if (at.block != q.at.block) q.hold->held[0].store(at.block, std::memory_order_seq_cst);
    q.at = at;
    if (step == 0 || done) {
      q.treeDone = true;
      q.hold->held[0].store(SequentialMark(), std::memory_order_seq_cst);
    }
    if (step == 0) break;
    if (!q.handedTwice.empty() && std::binary_search(q.handedTwice.begin(), q.handedTwice.end(), number))
      continue;
    if (HandOut(q, serial_, number, box, [firstUnheld] { return firstUnheld; })) return number;
  }
  return Sequential(q);
}

template class SpatialCache<Egda_BaseData>;
template class SpatialCache<Efga_CoordinateBlock>;

// ---- The flat functions -------------------------------------------------------------------------
// No function reports: a missing or mismatched cache, and any failure inside (the store's
// included), give the answer for a feature that is not held.

namespace {

using PointCache = SpatialCache<Egda_BaseData>;
using LineCache = SpatialCache<Efga_CoordinateBlock>;

// The cache behind a handle, when it holds features of T.
template <class T> SpatialCache<T> *As(Evec_SpatialCache *handle) {
  auto *base = reinterpret_cast<SpatialCacheBase *>(handle);
  return base && base->kind() == Feature<T>::kKind ? static_cast<SpatialCache<T> *>(base) : nullptr;
}

Evec_SpatialCache *Handle(SpatialCacheBase *cache) { return reinterpret_cast<Evec_SpatialCache *>(cache); }

// Runs body on the cache of T; `fallback` when there is none or the body throws.
template <class T, class R, class Body> R With(Evec_SpatialCache *handle, R fallback, Body &&body) {
  SpatialCache<T> *cache = As<T>(handle);
  if (!cache) return fallback;
  try {
    return body(*cache);
  } catch (...) {
    return fallback;
  }
}

template <class T> Evec_SpatialCache *Create(MVS *layer, _exfr_XForm *xform) {
  try {
    return Handle(SpatialCache<T>::Create(layer, xform));
  } catch (...) {
    return nullptr;
  }
}

// Deletes the cache when it holds features of T; a cache of the other kind is left as it is.
template <class T> void Delete(Evec_SpatialCache *handle) { delete As<T>(handle); }

// The box of an Evec_Bbox, corners put in order; false for a box that is not a 2 x 2 f64 matrix.
bool BoxFrom(const Evec_Bbox *bbox, BBox &box) {
  if (!geo::IsCoordMatrix(bbox, 2, 2)) return false;
  const geo::Steps v(*bbox);
  box = BBox(v.X(0), v.Y(0), v.X(1), v.Y(1));
  return true;
}

// The box matrix holds its two points one after the other, two values each.
bool Compact(const Evec_Bbox *bbox) {
  return bbox->objectType == EGDA_MATRIX && bbox->pitch == static_cast<int32_t>(2 * sizeof(double));
}

// GetBbox apart from its usual case (kept small).
template <class T>
[[gnu::noinline]] Evec_Bbox *GetBboxFully(Evec_Bbox *bbox, const SpatialCache<T> *cache, int32_t number) {
  double box[4];
  if (!(LastHandedBox(cache->Serial(), number, box) || cache->BoxValues(number, box))) return nullptr;
  Evec_Bbox *out = bbox ? bbox : evec_BboxCreate(nullptr);
  if (!out) return nullptr;
  if (Compact(out)) {
    std::memcpy(out->origin, box, sizeof box);
    return out;
  }
  const geo::Steps v(*out);
  v.Set(0, box[0], box[1]);
  v.Set(1, box[2], box[3]);
  return out;
}

template <class T> Evec_Bbox *GetBbox(Evec_Bbox *bbox, Evec_SpatialCache *handle, int32_t number) {
  if (bbox && !geo::IsCoordMatrix(bbox, 2, 2)) return nullptr;
  const SpatialCache<T> *cache = As<T>(handle);
  if (!cache) return nullptr;
  // The usual case: the box of the number a query just handed out, into a compact box matrix.
  if (bbox && Compact(bbox) && LastHandedBox(cache->Serial(), number, bbox->origin)) return bbox;
  return GetBboxFully(bbox, cache, number);
}

template <class T>
Evec_SpatialCacheQuery *Begin(Evec_SpatialCache *handle, const Evec_Bbox *bbox, double minSize) {
  BBox box;
  if (!BoxFrom(bbox, box)) return nullptr;
  return With<T>(handle, static_cast<Evec_SpatialCacheQuery *>(nullptr), [&](SpatialCache<T> &c) {
    return reinterpret_cast<Evec_SpatialCacheQuery *>(c.Begin(box, minSize));
  });
}

// The step that NextInBlock does not take, apart from it so that the usual step stays small.
template <class T> [[gnu::noinline]] int32_t FullStep(SpatialCache<T> *cache, SpatialCacheQuery *query) {
  try {
    return cache->GetNext(query);
  } catch (...) {
    return 0;
  }
}

template <class T> int32_t GetNext(Evec_SpatialCache *handle, Evec_SpatialCacheQuery *handleQuery) {
  auto *query = reinterpret_cast<SpatialCacheQuery *>(handleQuery);
  SpatialCache<T> *cache = As<T>(handle);
  if (!cache || !query || query->cache != cache) return 0;
  int32_t number = 0;
  if (NextInBlock(*query, cache->Serial(), [cache] { return cache->FirstUnheld(); }, number)) return number;
  return FullStep(cache, query);
}

template <class T> Efga_CoordinateBlock *IndexLine(Evec_SpatialCache *handle, int32_t number,
                                                   int32_t partCount, const Evec_Bbox *bbox,
                                                   Efga_CoordinateBlock *block) {
  if (!As<T>(handle)) return nullptr;
  BBox box;
  if (!block || !BoxFrom(bbox, box)) return block;
  return With<T>(handle, block, [&](SpatialCache<T> &c) { return c.Index(number, partCount, box, block); });
}

} // namespace

extern "C" {

Evec_SpatialCache *evec_SpatialCacheCreatePoint(MVS *mvs, _exfr_XForm *xform) try {
  return Create<Egda_BaseData>(mvs, xform);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_SpatialCache *evec_SpatialCacheCreateArc(MVS *mvs, _exfr_XForm *xform) try {
  return Create<Efga_CoordinateBlock>(mvs, xform);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_SpatialCache *evec_SpatialCacheCreatePoly(MVS *mvs, _exfr_XForm *xform) try {
  return Create<Efga_CoordinateBlock>(mvs, xform);
} TAVIRON_GUARD_QUIET(nullptr)

void evec_SpatialCacheDeletePoint(Evec_SpatialCache *cache) try { Delete<Egda_BaseData>(cache); }
TAVIRON_GUARD_QUIET_VOID
void evec_SpatialCacheDeleteArc(Evec_SpatialCache *cache) try { Delete<Efga_CoordinateBlock>(cache); }
TAVIRON_GUARD_QUIET_VOID
void evec_SpatialCacheDeletePoly(Evec_SpatialCache *cache) try { Delete<Efga_CoordinateBlock>(cache); }
TAVIRON_GUARD_QUIET_VOID

Egda_BaseData *evec_SpatialCacheIndexPoint(Evec_SpatialCache *cache, int32_t number,
                                           int32_t partCount, Egda_BaseData *coordinates) try {
  if (!As<Egda_BaseData>(cache)) return nullptr;
  // The point's box is its first point.
  if (!geo::IsCoordMatrix(coordinates, 2, 1)) return coordinates;
  const geo::Steps v(*coordinates);
  const BBox box{DPoint(v.X(0), v.Y(0))};
  return With<Egda_BaseData>(cache, coordinates, [&](PointCache &c) {
    return c.Index(number, partCount, box, coordinates);
  });
} TAVIRON_GUARD_QUIET(nullptr)
Efga_CoordinateBlock *evec_SpatialCacheIndexArc(Evec_SpatialCache *cache, int32_t number,
                                                int32_t partCount, Evec_Bbox *bbox,
                                                Efga_CoordinateBlock *block) try {
  return IndexLine<Efga_CoordinateBlock>(cache, number, partCount, bbox, block);
} TAVIRON_GUARD_QUIET(nullptr)
Efga_CoordinateBlock *evec_SpatialCacheIndexPoly(Evec_SpatialCache *cache, int32_t number,
                                                 int32_t partCount, Evec_Bbox *bbox,
                                                 Efga_CoordinateBlock *block) try {
  return IndexLine<Efga_CoordinateBlock>(cache, number, partCount, bbox, block);
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_SpatialCacheHasPoint(Evec_SpatialCache *cache, int32_t number) try {
  return With<Egda_BaseData>(cache, 0, [&](PointCache &c) { return c.Has(number) ? 1 : 0; });
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheHasArc(Evec_SpatialCache *cache, int32_t number) try {
  return With<Efga_CoordinateBlock>(cache, 0, [&](LineCache &c) { return c.Has(number) ? 1 : 0; });
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheHasPoly(Evec_SpatialCache *cache, int32_t number) try {
  return evec_SpatialCacheHasArc(cache, number);
} TAVIRON_GUARD_QUIET(0)

Egda_BaseData *evec_SpatialCacheGetPoint(Evec_SpatialCache *cache, int32_t number,
                                         Egda_BaseData *matrix) try {
  return With<Egda_BaseData>(cache, static_cast<Egda_BaseData *>(nullptr),
                             [&](PointCache &c) { return c.Get(number, matrix); });
} TAVIRON_GUARD_QUIET(nullptr)
Efga_CoordinateBlock *evec_SpatialCacheGetArc(Evec_SpatialCache *cache, int32_t number,
                                              Efga_CoordinateBlock *block) try {
  return With<Efga_CoordinateBlock>(cache, static_cast<Efga_CoordinateBlock *>(nullptr),
                                    [&](LineCache &c) { return c.Get(number, block); });
} TAVIRON_GUARD_QUIET(nullptr)
Efga_CoordinateBlock *evec_SpatialCacheGetPoly(Evec_SpatialCache *cache, int32_t number,
                                               Efga_CoordinateBlock *block) try {
  return evec_SpatialCacheGetArc(cache, number, block);
} TAVIRON_GUARD_QUIET(nullptr)

Evec_Bbox *evec_SpatialCacheGetPointBbox(Evec_Bbox *bbox, Evec_SpatialCache *cache, int32_t number) try {
  return GetBbox<Egda_BaseData>(bbox, cache, number);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_Bbox *evec_SpatialCacheGetArcBbox(Evec_Bbox *bbox, Evec_SpatialCache *cache, int32_t number) try {
  return GetBbox<Efga_CoordinateBlock>(bbox, cache, number);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_Bbox *evec_SpatialCacheGetPolyBbox(Evec_Bbox *bbox, Evec_SpatialCache *cache, int32_t number) try {
  return GetBbox<Efga_CoordinateBlock>(bbox, cache, number);
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_SpatialCacheGetPointCount(Evec_SpatialCache *cache, int32_t number) try {
  return With<Egda_BaseData>(cache, 0, [&](PointCache &c) { return c.GetPartCount(number); });
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheGetArcCount(Evec_SpatialCache *cache, int32_t number) try {
  return With<Efga_CoordinateBlock>(cache, 0, [&](LineCache &c) { return c.GetPartCount(number); });
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheGetPolyCount(Evec_SpatialCache *cache, int32_t number) try {
  return evec_SpatialCacheGetArcCount(cache, number);
} TAVIRON_GUARD_QUIET(0)

Evec_SpatialCacheQuery *evec_SpatialCacheBeginPoint(Evec_SpatialCache *cache, Evec_Bbox *bbox) try {
  return Begin<Egda_BaseData>(cache, bbox, 0.0);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_SpatialCacheQuery *evec_SpatialCacheBeginArc(Evec_SpatialCache *cache, Evec_Bbox *bbox,
                                                  double minSize) try {
  return Begin<Efga_CoordinateBlock>(cache, bbox, minSize);
} TAVIRON_GUARD_QUIET(nullptr)
Evec_SpatialCacheQuery *evec_SpatialCacheBeginPoly(Evec_SpatialCache *cache, Evec_Bbox *bbox,
                                                   double minSize) try {
  return Begin<Efga_CoordinateBlock>(cache, bbox, minSize);
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_SpatialCacheGetNextPointIndex(Evec_SpatialCache *cache, Evec_SpatialCacheQuery *query) try {
  return GetNext<Egda_BaseData>(cache, query);
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheGetNextArcIndex(Evec_SpatialCache *cache, Evec_SpatialCacheQuery *query) try {
  return GetNext<Efga_CoordinateBlock>(cache, query);
} TAVIRON_GUARD_QUIET(0)
int32_t evec_SpatialCacheGetNextPolyIndex(Evec_SpatialCache *cache, Evec_SpatialCacheQuery *query) try {
  return GetNext<Efga_CoordinateBlock>(cache, query);
} TAVIRON_GUARD_QUIET(0)

void evec_SpatialCacheQueryDeletePoint(Evec_SpatialCacheQuery *query) try {
  delete reinterpret_cast<SpatialCacheQuery *>(query);
} TAVIRON_GUARD_QUIET_VOID
void evec_SpatialCacheQueryDeletePoly(Evec_SpatialCacheQuery *query) try {
  delete reinterpret_cast<SpatialCacheQuery *>(query);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
