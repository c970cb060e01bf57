// Cubic curves: the polynomial routines, cutting and breaking, and the flattener that turns a
// cubic into points of a drawing's point buffer.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdlib>

#include "eevg_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace taviron::graphics {

namespace {

using Wide = __int128;

// Stores the point (x, y) at `at`. The two coordinates go out in one store where they can: a
// point is read back whole (a copy of it as one load) soon after, which a pair of stores would
// make wait.
__attribute__((always_inline)) inline void StorePoint(uint32_t *at, uint64_t x, uint64_t y) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t both = static_cast<uint32_t>(x) | static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32;
    std::memcpy(at, &both, sizeof both);
  } else {
    at[0] = static_cast<uint32_t>(x);
    at[1] = static_cast<uint32_t>(y);
  }
}

// De Casteljau halving of the curve at `top` (eight unsigned coordinates) into two curves: the
// right half stays at `top`, the left half goes to `top + 8`.
__attribute__((always_inline)) inline void Halve(uint32_t *top) {
  uint32_t *left = top + 8;
  const uint64_t x0 = top[0], y0 = top[1], x1 = top[2], y1 = top[3];
  const uint64_t x2 = top[4], y2 = top[5], x3 = top[6], y3 = top[7];
  const uint64_t mx = (x0 + 3 * x1 + 3 * x2 + x3 + 4) >> 3, my = (y0 + 3 * y1 + 3 * y2 + y3 + 4) >> 3;
  StorePoint(left, x0, y0);
  StorePoint(left + 2, (x0 + x1 + 1) >> 1, (y0 + y1 + 1) >> 1);
  StorePoint(left + 4, (x0 + 2 * x1 + x2 + 2) >> 2, (y0 + 2 * y1 + y2 + 2) >> 2);
  StorePoint(left + 6, mx, my);
  StorePoint(top, mx, my);
  StorePoint(top + 2, (x1 + 2 * x2 + x3 + 2) >> 2, (y1 + 2 * y2 + y3 + 2) >> 2);
  StorePoint(top + 4, (x2 + x3 + 1) >> 1, (y2 + y3 + 1) >> 1);
}

// Whether the inner control points lie within the flatness of the chord. A closed curve (end on
// its start) has no chord: it is flat when its control points are that close to the start.
// Products are taken in W: 64 bits suffice while the coordinates stay below 2^30.
template <typename W> __attribute__((always_inline)) inline bool FlatIn(const uint32_t *c, int64_t flatness) {
  const int64_t x0 = c[0], y0 = c[1];
  const int64_t dx = static_cast<int64_t>(c[6]) - x0, dy = static_cast<int64_t>(c[7]) - y0;
  const int64_t ax = static_cast<int64_t>(c[2]) - x0, ay = static_cast<int64_t>(c[3]) - y0;
  const int64_t bx = static_cast<int64_t>(c[4]) - x0, by = static_cast<int64_t>(c[5]) - y0;
  if (dx == 0 && dy == 0) {
    const int64_t reach = std::max({std::llabs(ax), std::llabs(ay), std::llabs(bx), std::llabs(by)});
    return 2 * static_cast<Wide>(reach) <= flatness;
  }
  const W limit = static_cast<W>(std::max(std::llabs(dx), std::llabs(dy))) * flatness;
  W first = static_cast<W>(ay) * dx - static_cast<W>(ax) * dy;
  W second = static_cast<W>(by) * dx - static_cast<W>(bx) * dy;
  if (first < 0) first = -first;
  if (second < 0) second = -second;
  return 2 * first <= limit && 2 * second <= limit;
}

} // namespace

namespace {

// The points of a flattened curve going into a point array: a point on the last one is dropped,
// and a point going on in the same direction replaces the last one instead of following it.
class PointOut {
 public:
  PointOut(int32_t *pointCapacity, int32_t **points, int32_t count, int32_t partStart)
      : capacity_(pointCapacity), points_(points), count_(count), partStart_(partStart) {
    if (count > 0) {
      lastX_ = (*points)[2 * count - 2];
      lastY_ = (*points)[2 * count - 1];
    }
    if (count - partStart >= 2) {
      lastDx_ = lastX_ - (*points)[2 * count - 4];
      lastDy_ = lastY_ - (*points)[2 * count - 3];
      haveDirection_ = true;
    }
  }
  enum Result { kSame, kReplaced, kAppended, kFailed };
  [[gnu::always_inline]] Result Emit(int64_t x, int64_t y) {
    const int64_t dx = x - lastX_, dy = y - lastY_;
    if (dx == 0 && dy == 0) return kSame;
    Result result = kAppended;
    // (The products' low halves differ for most points: they are compared first.)
    if (haveDirection_ &&
        static_cast<uint64_t>(dx) * static_cast<uint64_t>(lastDy_) ==
            static_cast<uint64_t>(dy) * static_cast<uint64_t>(lastDx_) &&
        static_cast<Wide>(dx) * lastDy_ == static_cast<Wide>(dy) * lastDx_ &&
        static_cast<Wide>(dx) * lastDx_ + static_cast<Wide>(dy) * lastDy_ > 0) {
      (*points_)[2 * count_ - 2] = static_cast<int32_t>(x);
      (*points_)[2 * count_ - 1] = static_cast<int32_t>(y);
      lastDx_ += dx;
      lastDy_ += dy;
      result = kReplaced;
    } else {
      if (!Append(x, y)) return kFailed;
      lastDx_ = dx;
      lastDy_ = dy;
    }
    lastX_ = x;
    lastY_ = y;
    return result;
  }
  // Puts the last two points and the direction as the curve's own points left them.
  bool Place(int64_t beforeX, int64_t beforeY, int64_t x, int64_t y, int64_t dx, int64_t dy) {
    if (!Append(beforeX, beforeY) || !Append(x, y)) return false;
    lastX_ = x, lastY_ = y, lastDx_ = dx, lastDy_ = dy;
    haveDirection_ = true;
    return true;
  }
  // Puts the n points a memo keeps after the first of a curve's ends that moved, once that end
  // has been emitted and the part has a direction: as the ends after it would have put them, the
  // first takes the last point's place and the others follow.
  bool Continue(int64_t mx, int64_t my, const uint32_t *kept, int32_t n) {
    int32_t *last = *points_ + 2 * static_cast<std::ptrdiff_t>(count_) - 2;
    last[0] = static_cast<int32_t>(mx + kept[0]);
    last[1] = static_cast<int32_t>(my + kept[1]);
    for (int32_t k = 1; k < n; ++k)
      if (!Append(mx + kept[2 * k], my + kept[2 * k + 1])) return false;
    const int32_t *end = *points_ + 2 * static_cast<std::ptrdiff_t>(count_) - 2;
    lastX_ = end[0], lastY_ = end[1];
    lastDx_ = lastX_ - end[-2], lastDy_ = lastY_ - end[-1];
    return true;
  }
  int64_t LastX() const { return lastX_; }
  int64_t LastY() const { return lastY_; }
  int32_t Count() const { return count_; }
  int32_t PartPoints() const { return count_ - partStart_; }

 private:
  bool Append(int64_t x, int64_t y) {
    if (count_ >= *capacity_) {
      const int64_t wanted = std::max<int64_t>(static_cast<int64_t>(count_) + 200,
                                               static_cast<int64_t>(*capacity_) * 3 / 2);
      const int64_t capacity = std::min<int64_t>(wanted, INT32_MAX / 8);
      void *grown = capacity > count_
                        ? emsc_HeapRealloc(*points_, static_cast<std::size_t>(capacity) * 2 * sizeof(int32_t))
                        : nullptr;
      if (!grown) return false;
      *points_ = static_cast<int32_t *>(grown);
      *capacity_ = static_cast<int32_t>(capacity);
    }
    (*points_)[2 * count_] = static_cast<int32_t>(x);
    (*points_)[2 * count_ + 1] = static_cast<int32_t>(y);
    ++count_;
    haveDirection_ = count_ - partStart_ >= 2;
    return true;
  }

  int32_t *capacity_;
  int32_t **points_;
  int32_t count_, partStart_;
  int64_t lastX_ = 0, lastY_ = 0, lastDx_ = 0, lastDy_ = 0;
  bool haveDirection_ = false;
};

// Turns the count ends a curve was cut into (in memo.leaves) into what its memo keeps. Where a
// curve's ends go into a point array, each either falls on the last point (dropped), goes on in
// the direction the last two points take (it replaces the last), or follows; only the first ends
// see the points before the curve. Once an end that moves from the one before it is in, with two
// points of the part or more, the last two points take the direction from that end's predecessor
// to it, whatever came before: the ends after it go in the same way every time, and are kept as
// they go in (the first of them where that end ends up). The ends up to it are kept as they are.
void KeepMerged(Eevg_CurveMemo &memo, int32_t count) {
  uint32_t *const l = memo.leaves;
  int32_t s = 1;
  while (s < count && l[2 * s] == l[2 * s - 2] && l[2 * s + 1] == l[2 * s - 1]) ++s;
  if (s >= count) {
    memo.cut = memo.count = count;
    return;
  }
  uint32_t rest[2 * kCurveMemoLeaves];
  std::copy(l + 2 * (s + 1), l + 2 * count, rest);
  int64_t lastX = l[2 * s], lastY = l[2 * s + 1];
  int64_t dx = lastX - l[2 * s - 2], dy = lastY - l[2 * s - 1];
  uint32_t *const kept = l + 2 * (s + 1);
  kept[0] = static_cast<uint32_t>(lastX);
  kept[1] = static_cast<uint32_t>(lastY);
  int32_t n = 1;
  for (int32_t k = 0; k < count - s - 1; ++k) {
    const int64_t x = rest[2 * k], y = rest[2 * k + 1], ex = x - lastX, ey = y - lastY;
    if (ex == 0 && ey == 0) continue;
    if (static_cast<Wide>(ex) * dy == static_cast<Wide>(ey) * dx &&
        static_cast<Wide>(ex) * dx + static_cast<Wide>(ey) * dy > 0) {
      dx += ex, dy += ey;
    } else {
      ++n;
      dx = ex, dy = ey;
    }
    kept[2 * n - 2] = static_cast<uint32_t>(x);
    kept[2 * n - 1] = static_cast<uint32_t>(y);
    lastX = x, lastY = y;
  }
  memo.cut = s + 1;
  memo.count = s + 1 + n;
}

// Whether c goes on from b in the direction from a to b (the flattener then replaces b by c).
bool GoesOn(const int64_t *a, const int64_t *b, const int64_t *c) {
  const int64_t dx = c[0] - b[0], dy = c[1] - b[1], px = b[0] - a[0], py = b[1] - a[1];
  return static_cast<Wide>(dx) * py == static_cast<Wide>(dy) * px &&
         static_cast<Wide>(dx) * px + static_cast<Wide>(dy) * py > 0;
}

// The flattener of eevg_CVPoly. With a window (x0, y0, x1, y1), a piece of the curve that lies
// wholly on one side beyond it is not cut into all its points: past the points that fix what
// comes before it, it goes straight to the last two points that what follows it sees, which are
// found by walking its halving backward. The points of the outline that can meet the window, and
// the parity of the crossings beside it on each row, stay as they were. W holds the products of
// the flatness test: 64 bits while the coordinates stay below 2^30, else 128.
template <typename W> class Flattener {
 public:
  Flattener(uint32_t *stack, int32_t depth, int64_t flatness, int32_t shift, int64_t mx, int64_t my,
            const int64_t *window, PointOut &out)
      : stack_(stack), depth_(depth), flat_(flatness), shift_(shift), mx_(mx), my_(my), window_(window),
        out_(out) {}

  // Without a window, the ends of the pieces (relative to the lowest corner) are also kept in
  // the memo, as long as they fit.
  void Record(Eevg_CurveMemo *memo) { memo_ = memo; }
  int32_t Leaves() const { return leaves_; }

  bool Run() {
    int32_t used = 1;
    if (!window_) {
      // Every piece is put: the halving and the points in one loop.
      while (used > 0)
        if (Step(used) == PointOut::kFailed) return false;
      return true;
    }
    while (used > 0) {
      uint32_t *top = stack_ + 8 * (used - 1);
      if (used < depth_ && !Flat(top) && Beyond(top)) {
        const int32_t level = used;
        int32_t appended = 0;
        // The points that fix what comes before the piece.
        while (used >= level && appended < 2) {
          const PointOut::Result r = Step(used);
          if (r == PointOut::kFailed) return false;
          appended += r == PointOut::kAppended;
        }
        if (used >= level && !Skip(level, used)) continue;
        if (used >= level) used = level - 1;
        continue;
      }
      if (Step(used) == PointOut::kFailed) return false;
    }
    return true;
  }

 private:
  bool Flat(const uint32_t *c) const { return FlatIn<W>(c, flat_); }

  // Halves the top curve down to a flat one (or the stack's depth), emits its end and pops it.
  [[gnu::always_inline]] PointOut::Result Step(int32_t &used) {
    uint32_t *top = stack_ + 8 * (used - 1);
    while (used < depth_ && !Flat(top)) {
      Halve(top);
      ++used;
      top += 8;
    }
    --used;
    const uint32_t rx = top[6] >> shift_, ry = top[7] >> shift_;
    if (memo_ && leaves_ < kCurveMemoLeaves) {
      memo_->leaves[2 * leaves_] = rx;
      memo_->leaves[2 * leaves_ + 1] = ry;
    }
    ++leaves_;
    return out_.Emit(mx_ + rx, my_ + ry);
  }

  // Whether the control points lie wholly on one side beyond the window.
  bool Beyond(const uint32_t *c) const {
    int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
    for (int i = 0; i < 8; ++i) {
      const int64_t v = (i % 2 ? my_ : mx_) + (c[i] >> shift_);
      lo[i % 2] = std::min(lo[i % 2], v);
      hi[i % 2] = std::max(hi[i % 2], v);
    }
    return hi[0] < window_[0] || lo[0] > window_[2] || hi[1] < window_[1] || lo[1] > window_[3];
  }

  // The rest of the piece, held in the stack levels level..used: its last points, walked back
  // from its end (a point equal to the one after it is no point of the outline). The last point
  // Q, the run of points going on in one direction into it from X, and the point W before X tell
  // how the flattener leaves them. False (the rest is flattened point by point) when the rest is
  // too short to tell.
  bool Skip(int32_t level, int32_t used) {
    // The points are collected a few at a time: the run into Q mostly ends within them.
    int32_t j = 0;
    for (int32_t want = 4;; want *= 4) {
      want_ = std::min(want, kBack);
      back_ = 0;
      for (int32_t l = level; l <= used && back_ < want_; ++l) Backward(stack_ + 8 * (l - 1), l);
      // back_[0] is Q; find the start of the run into it.
      j = 0;
      while (j + 2 < back_ && GoesOn(points_[j + 2], points_[j + 1], points_[j])) ++j;
      if (j + 2 < back_) break;
      if (back_ < want_ || want_ == kBack) return false;
    }
    // points_[j] was put after X = points_[j + 1]; X must not be the last point put so far.
    const int64_t *x = points_[j + 1], *q = points_[0], *before = points_[1];
    if (x[0] == out_.LastX() && x[1] == out_.LastY()) return false;
    return out_.Place(x[0], x[1], q[0], q[1], q[0] - before[0], q[1] - before[1]);
  }
  // Collects the ends of the leaves of the curve c at stack level l, last first, skipping ends
  // equal to the one collected before, until enough are known.
  void Backward(const uint32_t *c, int32_t l) {
    if (back_ >= want_) return;
    if (l >= depth_ || Flat(c)) {
      const int64_t x = mx_ + (c[6] >> shift_), y = my_ + (c[7] >> shift_);
      if (back_ > 0 && points_[back_ - 1][0] == x && points_[back_ - 1][1] == y) return;
      points_[back_][0] = x;
      points_[back_][1] = y;
      ++back_;
      return;
    }
    uint32_t halves[16];
    std::copy_n(c, 8, halves);
    Halve(halves);
    Backward(halves, l + 1);
    Backward(halves + 8, l + 1);
  }

  static constexpr int32_t kBack = 64;
  uint32_t *stack_;
  int32_t depth_;
  int64_t flat_;
  int32_t shift_;
  int64_t mx_, my_;
  const int64_t *window_;
  PointOut &out_;
  Eevg_CurveMemo *memo_ = nullptr;
  int32_t leaves_ = 0;
  int64_t points_[kBack][2];
  int32_t back_ = 0;
  int32_t want_ = kBack; // the points Backward collects at most
};

int32_t Flatten(Eevg_CurveFlattener *curve, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2, int32_t x3, int32_t y3, int32_t flatness, int32_t *pointCapacity,
                int32_t **points, int32_t *pointCount, const int32_t *starts, int32_t partNumber,
                const int64_t *window, bool remember, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_CVPoly";
  lower::Clear(err);
  if (!curve || !curve->curveStack || !pointCapacity || !points || !pointCount) {
    lower::Report(err, reporter, 1, "NULL Eevg Drawing Pointer");
    return -1;
  }
  const int32_t depth = std::max<int32_t>(1, std::min(curve->curveStackCapacity, kCurveStackCapacity));
  const int64_t mx = std::min({x0, x1, x2, x3}), my = std::min({y0, y1, y2, y3});
  const int64_t span = std::max({static_cast<int64_t>(std::max({x0, x1, x2, x3})) - mx,
                                 static_cast<int64_t>(std::max({y0, y1, y2, y3})) - my});
  // The extra precision bits, given up when the curve is too large to keep them in 32 bits.
  int32_t shift = std::clamp(curve->curveShift, 0, 8);
  while (shift > 0 && (span << shift) > static_cast<int64_t>(UINT32_MAX)) --shift;
  const int64_t flat = std::max<int32_t>(flatness, 2);
  // Halving keeps the coordinates within the span; below 2^30 (and a flatness below 2^30) no
  // product of the flatness test needs more than 63 bits.
  const bool narrow = (span << shift) < (int64_t{1} << 30) && flat < (int64_t{1} << 30);

  const int32_t count = std::max(*pointCount, 0);
  const int32_t partStart =
      (starts && partNumber >= 1) ? std::clamp(starts[partNumber - 1], 0, count) : count;
  PointOut out(pointCapacity, points, count, partStart);
  auto overflow = [&]() {
    *pointCount = out.Count();
    lower::Report(err, reporter, 1, "Polygon Overflow");
    return -1;
  };

  // A curve whose control points lie inside the window is cut as without one (its pieces stay
  // within those points' box): all its pieces are put.
  const int64_t hx = std::max({x0, x1, x2, x3}), hy = std::max({y0, y1, y2, y3});
  const bool whole =
      !window || (mx >= window[0] && my >= window[1] && hx <= window[2] && hy <= window[3]);
  if (whole) window = nullptr;

  // The same control points up to a translation are cut into the same pieces: a curve met again
  // whole (the round caps of one width and direction along a line, the same glyph again) is
  // taken from the flattener's memos, when the caller expects it to come again.
  const int32_t in[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
  uint32_t key[11];
  for (int i = 0; i < 8; ++i)
    key[i] = static_cast<uint32_t>(static_cast<int64_t>(in[i]) - (i % 2 ? my : mx));
  key[8] = static_cast<uint32_t>(shift);
  key[9] = static_cast<uint32_t>(flat);
  key[10] = static_cast<uint32_t>(depth);
  Eevg_CurveMemo *memo = nullptr;
  uint32_t *memoHash = nullptr, keyHash = 0;
  if (whole && remember && !curve->curveMoreMemos && !curve->curveMemos) {
    // The first curve to keep: the memos are made, empty (without memory for them none is kept).
    curve->curveMemoHashes = static_cast<uint32_t *>(emsc_HeapMalloc(sizeof(uint32_t) * kCurveMemoCount));
    curve->curveMemos =
        static_cast<Eevg_CurveMemo *>(emsc_HeapMalloc(sizeof(Eevg_CurveMemo) * kCurveMemoCount));
    if (!curve->curveMemoHashes || !curve->curveMemos) {
      emsc_HeapFree(curve->curveMemoHashes);
      emsc_HeapFree(curve->curveMemos);
      curve->curveMemoHashes = nullptr;
      curve->curveMemos = nullptr;
    }
  }
  if (whole && remember && (curve->curveMoreMemos || curve->curveMemos)) {
    uint32_t hash = 2166136261u;
    for (uint32_t word : key) hash = (hash ^ word) * 16777619u;
    // Small curves (the round caps of narrow lines) come back in few shapes but many of them:
    // they have the whole table; larger ones, rarely met again, keep to its first slots.
    // (Both counts are powers of two: the slot is the hash's low bits.)
    static_assert(std::has_single_bit(static_cast<uint32_t>(kCurveMemoCount)) &&
                  std::has_single_bit(kLargeCurveMemos));
    static_assert(std::has_single_bit(static_cast<uint32_t>(kMoreCurveMemos)));
    const bool more = curve->curveMoreMemos != nullptr;
    const uint32_t slots = span > kSmallCurveSpan ? kLargeCurveMemos : more ? kMoreCurveMemos : kCurveMemoCount;
    const uint32_t slot = (hash ^ hash >> 16) & (slots - 1);
    memo = (more ? curve->curveMoreMemos : curve->curveMemos) + slot;
    memoHash = (more ? curve->curveMoreHashes : curve->curveMemoHashes) + slot;
    keyHash = hash;
    if (*memoHash == hash && memo->count > 0 && std::equal(key, key + 11, memo->key)) {
      // The ends kept merged go in as kept once the part has a direction: unless the part is
      // empty and the first end falls on its last point (the curve is cut again then, and the
      // memo stays as it is).
      const uint32_t *kept = memo->leaves;
      if (memo->cut == memo->count || out.PartPoints() > 0 || mx + kept[0] != out.LastX() ||
          my + kept[1] != out.LastY()) {
        for (int32_t i = 0; i < memo->cut; ++i)
          if (out.Emit(mx + kept[2 * i], my + kept[2 * i + 1]) == PointOut::kFailed) return overflow();
        if (memo->cut < memo->count && !out.Continue(mx, my, kept + 2 * memo->cut, memo->count - memo->cut))
          return overflow();
        *pointCount = out.Count();
        return 0;
      }
      memo = nullptr;
    } else {
      memo->count = 0;
      // Past so many misses the memos move to the larger table, empty (tried once: without memory
      // for it the small one stays).
      if (!more && ++curve->curveMemoMisses == kCurveMissesBeforeMore) {
        auto *hashes = static_cast<uint32_t *>(emsc_HeapMalloc(sizeof(uint32_t) * kMoreCurveMemos));
        auto *memos = static_cast<Eevg_CurveMemo *>(emsc_HeapMalloc(sizeof(Eevg_CurveMemo) * kMoreCurveMemos));
        if (hashes && memos) {
          curve->curveMoreHashes = hashes;
          curve->curveMoreMemos = memos;
          const uint32_t moved = (hash ^ hash >> 16) & ((span > kSmallCurveSpan ? kLargeCurveMemos : kMoreCurveMemos) - 1);
          memo = memos + moved;
          memoHash = hashes + moved;
        } else {
          emsc_HeapFree(hashes);
          emsc_HeapFree(memos);
        }
      }
    }
  }

  uint32_t *stack = reinterpret_cast<uint32_t *>(curve->curveStack);
  for (int i = 0; i < 8; ++i) stack[i] = key[i] << shift;
  int32_t leaves = 0;
  auto run = [&](auto &&flattener) {
    flattener.Record(memo);
    const bool done = flattener.Run();
    leaves = flattener.Leaves();
    return done;
  };
  if (!(narrow ? run(Flattener<int64_t>(stack, depth, flat, shift, mx, my, window, out))
               : run(Flattener<Wide>(stack, depth, flat, shift, mx, my, window, out))))
    return overflow();
  if (memo && leaves <= kCurveMemoLeaves) {
    std::copy(key, key + 11, memo->key);
    KeepMerged(*memo, leaves);
    *memoHash = keyHash;
  }
  *pointCount = out.Count();
  return 0;
}

} // namespace

int32_t eevg_CVPoly(Eevg_CurveFlattener *curve, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2, int32_t x3, int32_t y3, int32_t flatness, int32_t *pointCapacity,
                    int32_t **points, int32_t *pointCount, const int32_t *starts, int32_t partNumber,
                    Eerr_ErrorReport **err) {
  return Flatten(curve, x0, y0, x1, y1, x2, y2, x3, y3, flatness, pointCapacity, points, pointCount, starts,
                 partNumber, nullptr, true, err);
}

int32_t FlattenUnmemoised(Eevg_CurveFlattener *flattener, const int32_t *curve, int32_t flatness,
                          int32_t *pointCapacity, int32_t **points, int32_t *pointCount, const int32_t *starts,
                          int32_t partNumber, Eerr_ErrorReport **err) {
  return Flatten(flattener, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6], curve[7],
                 flatness, pointCapacity, points, pointCount, starts, partNumber, nullptr, false, err);
}

int32_t FlattenNearWindow(Eevg_CurveFlattener *flattener, const Eevg_View &view, const int32_t *curve,
                          int32_t flatness, int32_t *pointCapacity, int32_t **points, int32_t *pointCount,
                          Eerr_ErrorReport **err) {
  // The window's samples and the rows and columns the filler reads beside them, with room.
  constexpr int64_t kRoom = 32;
  const int64_t window[4] = {int64_t{view.subClipXMin} - kRoom, int64_t{view.subClipYMin} - kRoom,
                             int64_t{view.subClipXMax} + 8 + kRoom, int64_t{view.subClipYMax} + 8 + kRoom};
  return Flatten(flattener, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6], curve[7],
                 flatness, pointCapacity, points, pointCount, nullptr, 0, window, true, err);
}

} // namespace taviron::graphics

namespace {

template <typename T>
void BezierToPoly(const T *p, T *c) {
  const T p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  c[0] = p0;
  c[1] = 3 * (p1 - p0);
  c[2] = 3 * (p0 - 2 * p1 + p2);
  c[3] = 3 * (p1 - p2) + p3 - p0;
}

template <typename T>
long double PolyVal(int32_t n, const T *c, double x) {
  if (!c || n < 0) return 0;
  long double value = c[n];
  for (int32_t i = n - 1; i >= 0; --i) value = value * x + c[i];
  return value;
}

template <typename T>
int32_t QuadRoot(const T *c, double *roots) {
  const long double c0 = c[0], c1 = c[1], c2 = c[2];
  if (c2 == 0) {
    // No square term: the linear root, if any.
    if (c1 == 0) return 0;
    roots[0] = static_cast<double>(-c0 / c1);
    return 1;
  }
  const long double d = c1 * c1 - 4 * c0 * c2;
  if (!(d >= 0)) return 0;
  if (d == 0) {
    roots[0] = static_cast<double>(-c1 / (2 * c2));
    return 1;
  }
  const long double root = std::sqrt(d);
  double a = static_cast<double>((-c1 - root) / (2 * c2));
  double b = static_cast<double>((root - c1) / (2 * c2));
  if (a > b) std::swap(a, b);
  roots[0] = a;
  roots[1] = b;
  return 2;
}

template <typename T>
double PolyRoot(int32_t n, const T *c, const T *d, double x, int32_t limit, double tolerance,
                int32_t *found) {
  int32_t dummy = 0;
  if (!found) found = &dummy;
  *found = 0;
  for (int32_t i = 0; i < limit; ++i) {
    const long double f = PolyVal(n, c, x);
    if (std::fabs(f) <= tolerance) {
      *found = 1;
      return x;
    }
    const long double slope = PolyVal(n - 1, d, x);
    if (std::fabs(slope) <= tolerance) return x;
    x = static_cast<double>(x - f / slope);
  }
  return x;
}

// The value and the slope of the cubic p (Bezier control values) at t.
void ValueAndSlope(const double *p, double t, double &value, double &slope) {
  double c[4];
  BezierToPoly(p, c);
  double d[3];
  for (int i = 1; i <= 3; ++i) d[i - 1] = i * c[i];
  value = static_cast<double>(PolyVal(3, c, t));
  slope = static_cast<double>(PolyVal(2, d, t));
}

void BreakD(const double *p, double t, double *out) {
  double b, slope;
  ValueAndSlope(p, t, b, slope);
  const double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  out[0] = p0;
  out[1] = p0 + t * (p1 - p0);
  out[2] = b - t * 0.3333333 * slope;
  out[3] = b;
  out[4] = b + (0.3333333333333333 - t * 0.3333333) * slope;
  out[5] = p3 - (1 - t) * (p3 - p2);
  out[6] = p3;
}

} // namespace

extern "C" {

void CVBezierToPoly(const int32_t p[4], int32_t c[4]) try {
  if (!p || !c) return;
  // Wrapping arithmetic: the coefficients of curves beyond the 32-bit range are not defined.
  uint32_t u[4] = {static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[1]),
                   static_cast<uint32_t>(p[2]), static_cast<uint32_t>(p[3])};
  uint32_t r[4];
  BezierToPoly(u, r);
  for (int i = 0; i < 4; ++i) c[i] = static_cast<int32_t>(r[i]);
} TAVIRON_GUARD_QUIET_VOID

void CVBezierToPolyD(const double p[4], double c[4]) try {
  if (p && c) BezierToPoly(p, c);
}
TAVIRON_GUARD_QUIET_VOID

long double CVPolyVal(int32_t n, const int32_t *c, double x) try { return PolyVal(n, c, x); } TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

long double CVPolyValD(int32_t n, const double *c, double x) try { return PolyVal(n, c, x); } TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

int32_t CVPolyDerivative(int32_t n, const int32_t *c, int32_t *d) try {
  if (!c || !d) return 0;
  for (int32_t i = 1; i <= n; ++i)
    d[i - 1] = static_cast<int32_t>(static_cast<uint32_t>(i) * static_cast<uint32_t>(c[i]));
  return n + 1;
} TAVIRON_GUARD_QUIET(0)

void CVPolyDerivativeD(int32_t n, const double *c, double *d) try {
  if (!c || !d) return;
  for (int32_t i = 1; i <= n; ++i) d[i - 1] = i * c[i];
} TAVIRON_GUARD_QUIET_VOID

int32_t CVQuadRoot(const int32_t c[3], double roots[2]) try { return c && roots ? QuadRoot(c, roots) : 0; }
TAVIRON_GUARD_QUIET(0)

int32_t CVQuadRootD(const double c[3], double roots[2]) try { return c && roots ? QuadRoot(c, roots) : 0; }
TAVIRON_GUARD_QUIET(0)

double CVPolyRoot(int32_t n, const int32_t *c, const int32_t *d, double x, int32_t limit,
                  double tolerance, int32_t *found) try {
  return PolyRoot(n, c, d, x, limit, tolerance, found);
} TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

double CVPolyRootD(int32_t n, const double *c, const double *d, double x, int32_t limit,
                   double tolerance, int32_t *found) try {
  return PolyRoot(n, c, d, x, limit, tolerance, found);
} TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

int32_t CVFindCuts(double x1, double y1, double x2, double y2, const double cx[4],
                   const double cy[4], double t[3]) try {
  if (!cx || !cy || !t) return 0;
  const double dx = x2 - x1, dy = y1 - y2;
  const double k[4] = {dx * cy[0] + dy * cx[0] - (x1 * dy + y1 * dx), dy * cx[1] + dx * cy[1],
                       dy * cx[2] + dx * cy[2], dy * cx[3] + dx * cy[3]};
  const double slope[3] = {k[1], 2 * k[2], 3 * k[3]};
  // The turning points of g split 0..1 into monotonic pieces.
  double bounds[4] = {0, 0, 0, 0};
  int32_t boundCount = 1;
  double turns[2];
  int32_t turnCount = 0;
  if (k[3] == 0) {
    // g is at most quadratic: its one turning point, if any.
    if (k[2] != 0) turns[turnCount++] = -k[1] / (2 * k[2]);
  } else {
    const double d = slope[1] * slope[1] - 4 * slope[0] * slope[2];
    if (d == 0) {
      turns[turnCount++] = -slope[1];
    } else if (d > 0) {
      const double root = std::sqrt(d);
      double a = (-slope[1] - root) / (2 * slope[2]), b = (-slope[1] + root) / (2 * slope[2]);
      if (a > b) std::swap(a, b);
      turns[turnCount++] = a;
      turns[turnCount++] = b;
    }
  }
  for (int32_t i = 0; i < turnCount; ++i)
    if (turns[i] >= 0 && turns[i] < 1 && turns[i] > bounds[boundCount - 1]) bounds[boundCount++] = turns[i];
  bounds[boundCount++] = 1;

  int32_t found = 0;
  for (int32_t i = 0; i + 1 < boundCount; ++i) {
    const double a = bounds[i], b = bounds[i + 1];
    const double ga = static_cast<double>(PolyVal(3, k, a)), gb = static_cast<double>(PolyVal(3, k, b));
    if (ga == gb || !((ga <= 0 && gb >= 0) || (ga >= 0 && gb <= 0))) continue;
    // Newton's tolerance follows the size of g over the piece (g is a squared length): a fixed
    // one took the first estimate of a small curve's crossing, however far off, for the crossing.
    const double tolerance = std::min(0.001, 1e-9 * std::max(std::fabs(ga), std::fabs(gb)));
    int32_t converged = 0;
    double root = CVPolyRootD(3, k, slope, (a * gb - b * ga) / (gb - ga), 50, tolerance, &converged);
    // The crossing lies in its monotonic piece; an estimate that left it is brought back.
    if (std::isnan(root)) continue;
    root = std::clamp(root, a, b);
    t[found++] = root;
  }
  std::sort(t, t + found);
  return found;
} TAVIRON_GUARD_QUIET(0)

void CVBreak(const int32_t p[4], double t, int32_t out[7]) try {
  if (!p || !out) return;
  const double pd[4] = {static_cast<double>(p[0]), static_cast<double>(p[1]),
                        static_cast<double>(p[2]), static_cast<double>(p[3])};
  double b, slope;
  ValueAndSlope(pd, t, b, slope);
  using taviron::graphics::TruncateToInt32;
  out[0] = p[0];
  out[1] = TruncateToInt32(pd[0] + t * (pd[1] - pd[0]));
  out[2] = TruncateToInt32(b - t * 0.3333333 * slope);
  out[3] = TruncateToInt32(b);
  out[4] = TruncateToInt32(b + 0.3333333 * (1 - t) * slope);
  out[5] = TruncateToInt32(pd[3] - (1 - t) * (pd[3] - pd[2]));
  out[6] = p[3];
} TAVIRON_GUARD_QUIET_VOID

void CVBreakD(const double p[4], double t, double out[7]) try {
  if (!p || !out) return;
  const double copy[4] = {p[0], p[1], p[2], p[3]};
  BreakD(copy, t, out);
} TAVIRON_GUARD_QUIET_VOID

int32_t CVCut(double x1, double y1, double x2, double y2, const double px[4], const double py[4],
              double tolerance, double *outX, double *outY) try {
  if (!px || !py || !outX || !outY) return 0;
  double cx[4], cy[4];
  BezierToPoly(px, cx);
  BezierToPoly(py, cy);
  double t[3];
  const int32_t found = CVFindCuts(x1, y1, x2, y2, cx, cy, t);
  const double xMin = std::min(x1, x2) - tolerance, xMax = std::max(x1, x2) + tolerance;
  const double yMin = std::min(y1, y2) - tolerance, yMax = std::max(y1, y2) + tolerance;
  int32_t kept = 0;
  for (int32_t i = 0; i < found; ++i) {
    const double x = static_cast<double>(PolyVal(3, cx, t[i]));
    const double y = static_cast<double>(PolyVal(3, cy, t[i]));
    if (UTPointInRect(x, y, xMin, yMin, xMax, yMax)) t[kept++] = t[i];
  }
  const double copyX[4] = {px[0], px[1], px[2], px[3]}, copyY[4] = {py[0], py[1], py[2], py[3]};
  std::copy(copyX, copyX + 4, outX);
  std::copy(copyY, copyY + 4, outY);
  for (int32_t i = 0; i < kept; ++i) {
    CVBreakD(outX + 3 * i, t[i], outX + 3 * i);
    CVBreakD(outY + 3 * i, t[i], outY + 3 * i);
    // The later crossings, on the remaining piece. A cut at the very end leaves nothing to rescale.
    const double rest = 1 - t[i];
    for (int32_t j = i + 1; j < kept; ++j) t[j] = rest > 0 ? (t[j] - t[i]) / rest : 1;
  }
  return kept + 1;
} TAVIRON_GUARD_QUIET(0)

int32_t UTPointInRect(double x, double y, double xMin, double yMin, double xMax, double yMax) try {
  return xMin <= x && x <= xMax && yMin <= y && y <= yMax ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
