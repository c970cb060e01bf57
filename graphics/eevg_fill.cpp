// The scan filler: closed rings of sub-pixel points are offered to the device's own polygon
// callbacks and otherwise scan-converted with 4 x 4 samples per pixel and the even-odd rule.
// Each quarter-line's crossings (every edge crossing it, and once more the first crossing of each
// edge starting on it) come sorted from an active-edge list, or, for a ring monotone in y, from
// its two chains of edges; the pixels are those of a table of crossings per quarter-line sorted
// line by line.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "eevg.h"
#include "eevg_htf.h"
#include "eevg_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace taviron::graphics {
namespace {

constexpr int32_t kCrossingGrowth = 8;

Eevg_HtfControl *StripOf(const Eevg_Output &output) {
  return output.stripFileInUse && output.stripFile
             ? static_cast<Eevg_HtfControl *>(output.stripFile)
             : nullptr;
}

// Asks one polygon callback: 1 when it drew the shape, 0 when it declined (a report it left is
// dropped: the shape is filled here), -1 when it took the shape but reported a failure (its
// report in *err).
int32_t Ask(Eevg_PutPolygonFunction callback, Eevg_GrIOInfo *io, Eevg_FillPattern *pattern,
            int32_t ringCount, const int32_t *starts, const int32_t *points,
            Eerr_ErrorReport **err) {
  if (!callback) return 0;
  Eerr_ErrorReport *inner = nullptr;
  const int32_t done = callback(io->userData, pattern, ringCount, starts, points, &inner);
  if (!done || !inner) {
    eerr_DeleteErrorReportEx(&inner);
    return done ? 1 : 0;
  }
  if (err) {
    eerr_DeleteErrorReportEx(err);
    *err = inner;
  } else {
    eerr_DeleteErrorReportEx(&inner);
  }
  return -1;
}

// One edge in quarter pixels, clipped to the rows [yLow, yHigh]; false when nothing is left or
// the edge is horizontal. The first end is the lower one.
__attribute__((always_inline)) inline bool QuarterEdge(const int32_t *a, const int32_t *b, int32_t yLow,
                                                     int32_t yHigh, int32_t &xf, int32_t &yf,
                                                     int32_t &xl, int32_t &yl) {
  int32_t x0 = a[0] >> 1, y0 = a[1] >> 1, x1 = b[0] >> 1, y1 = b[1] >> 1;
  if (y0 == y1) return false;
  // Most edges lie within the rows: the clip leaves them as they are. (It works on copies, so
  // that the ends of the others stay in registers.)
  if (y0 < yLow || y0 > yHigh || y1 < yLow || y1 > yHigh) [[unlikely]] {
    int32_t cut[4] = {x0, y0, x1, y1};
    if (!eevg_AFillerClip(&cut[0], &cut[1], &cut[2], &cut[3], 0, yLow, 0, yHigh) || cut[1] == cut[3])
      return false;
    x0 = cut[0], y0 = cut[1], x1 = cut[2], y1 = cut[3];
  }
  // Without a branch: the chains' edges come in both directions, one after another.
  const bool up = y0 < y1;
  xf = up ? x0 : x1, yf = up ? y0 : y1, xl = up ? x1 : x0, yl = up ? y1 : y0;
  return true;
}

// An edge walked from quarter-line to quarter-line: at line yf + k its crossing is
// xf + trunc(k * (xl - xf) / (yl - yf)), stepped exactly in integers.
// The crossing x itself is stepped: by the signed whole part of the slope, and by the sign once
// more at each carry.
struct EdgeWalk {
  int32_t yf = 0, yl = 0;
  int64_t x = 0, sign = 1, step = 0, part = 0, dy = 1, rem = 0;
  void Start(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    yf = y0;
    yl = y1;
    x = x0;
    dy = static_cast<int64_t>(y1) - y0;
    const int64_t dx = static_cast<int64_t>(x1) - x0;
    // Differences of 32-bit values: their sizes fit 32 bits unsigned.
    const uint32_t adx = static_cast<uint32_t>(dx < 0 ? -dx : dx);
    sign = dx < 0 ? -1 : 1;
    step = sign * static_cast<int64_t>(adx / static_cast<uint32_t>(dy));
    part = adx % static_cast<uint32_t>(dy);
    rem = 0;
  }
  int32_t X() const { return static_cast<int32_t>(x); }
  void Step() {
    rem += part;
    const int64_t carry = -static_cast<int64_t>(rem >= dy);
    x += step + (sign & carry);
    rem -= dy & carry;
  }
};

// The filler's memory, kept in the drawing from fill to fill: the coverage bytes (the scan-line
// buffer, one per device column), the column differences of the row being counted (one per
// column and one past the last) and the room of the edges and the active-edge list of the
// general walk. The coverage bytes and the differences are all zero between fills: each row
// clears the columns it touched.
struct Scratch {
  uint8_t *coverage = nullptr;
  int32_t *delta = nullptr;
  unsigned char *table = nullptr; // room for the edges and the active-edge list
};

std::size_t Align(std::size_t n) { return (n + 15) & ~static_cast<std::size_t>(15); }

// Makes the scan-line block hold the coverage, the differences and tableBytes more for a device
// of deviceWidth columns; false when memory runs out (the block is kept as it was).
bool ReserveScratch(Eevg_FillScratch &fill, int32_t deviceWidth, std::size_t tableBytes, Scratch &scratch) {
  const std::size_t columns = static_cast<std::size_t>(std::max(deviceWidth, 1));
  const std::size_t deltaAt = Align(columns);
  const std::size_t tableAt = deltaAt + Align((columns + 2) * sizeof(int32_t));
  const std::size_t wanted = tableAt + tableBytes;
  const std::size_t held =
      fill.scanLineBytes > 0 ? static_cast<std::size_t>(fill.scanLineBytes) : columns;
  if (wanted > held) {
    // Grown by half at least, so that a run of growing fills reallocates rarely.
    constexpr std::size_t kLimit = INT32_MAX;
    if (wanted > kLimit) return false;
    const std::size_t grown = std::min(std::max(wanted, held + held / 2), kLimit);
    void *block = emsc_HeapRealloc(fill.scanLineBuffer, grown);
    if (!block) return false;
    fill.scanLineBuffer = static_cast<uint8_t *>(block);
    fill.scanLineBytes = static_cast<int64_t>(grown);
  }
  unsigned char *base = fill.scanLineBuffer;
  scratch.coverage = base;
  scratch.delta = reinterpret_cast<int32_t *>(base + deltaAt);
  scratch.table = base + tableAt;
  return true;
}

// An empty run of whole columns.
constexpr int32_t kNoColumn = -2;
// The most columns an aliased row of a monotone ring is counted over without the bytes (on each
// side of the columns all its lines cover whole).
constexpr int32_t kCountedColumns = 64;

// Four lanes of sample positions or counts side by side.
typedef int32_t Four __attribute__((vector_size(16)));

// The sum of the eight lanes of a and b, each cut to 0..4.
[[gnu::always_inline]] inline int32_t SumCut(Four a, Four b) {
#if defined(__SSE2__)
  // Each lane cut to 0..4 on its way to a byte (through 16 bits, both steps saturating), and the
  // bytes added up in one step.
  const __m128i none = _mm_setzero_si128();
  const __m128i words = _mm_packs_epi32(std::bit_cast<__m128i>(a), std::bit_cast<__m128i>(b));
  return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_min_epu8(_mm_packus_epi16(words, none), _mm_set1_epi8(4)), none));
#else
  const Four none = {}, whole = {4, 4, 4, 4};
  a = a < none ? none : a;
  a = a > whole ? whole : a;
  b = b < none ? none : b;
  b = b > whole ? whole : b;
  const Four n = a + b;
  return n[0] + n[1] + n[2] + n[3];
#endif
}

// A row of four sample lines, each one span from s to e (sub-pixels), whose columns from to to
// all four cover whole: from and to widened outward while a column's count stays above the
// level. Every span starts at or before column from and ends at or after column to, so left of
// them a column holds what of it lies right of the starts, right of them what lies left of the
// ends (beyond the spans 0).
[[gnu::always_inline]] inline void WidenWholeColumns(int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t e0,
                                                     int32_t e1, int32_t e2, int32_t e3, int32_t level,
                                                     int32_t &from, int32_t &to) {
  // The four lines side by side.
  const Four starts = {s0, s1, s2, s3}, ends = {e0, e1, e2, e3};
  auto count = [](Four v) __attribute__((always_inline)) { return SumCut(v, Four{}); };
  auto left = [&](int32_t c) __attribute__((always_inline)) { return count((4 * c + 4) - starts) > level; };
  auto right = [&](int32_t c) __attribute__((always_inline)) { return count(ends - (4 * c - 1)) > level; };
  while (left(from - 1)) --from;
  while (right(to + 1)) ++to;
}

// The spans of one quarter-line's crossings (sorted, count at least 2), cut to the positions
// left..right: pairs in order, an odd last crossing ignored, the zero-length pairs of a vertex
// at the end of a span counted once. Calls span(s, e) for each, left to right.
template <typename Span>
[[gnu::always_inline]] inline void ForEachSpan(const int32_t *x, int32_t count, int32_t left, int32_t right,
                                               Span span) {
  const int32_t *p = x;
  const int32_t *const end = x + (count & ~1);
  if (x[0] >= left && x[count - 1] <= right) {
    // Every crossing within the positions (a fill inside the window): nothing is cut.
    while (p != end) {
      const int32_t s = p[0], e = p[1];
      for (p += 2; p != end && p[1] == e; p += 2) {
      }
      span(s, e);
    }
    return;
  }
  while (p != end && p[1] < left) p += 2;
  while (p != end) {
    const int32_t s = std::max(p[0], left), e = p[1];
    if (s > right) break;
    for (p += 2; p != end && p[1] == e; p += 2) {
    }
    span(s, std::min(e, right));
  }
}

// The start of the first span ForEachSpan gives for the same crossings, when it gives any.
inline int32_t FirstSpanStart(const int32_t *x, int32_t count, int32_t left) {
  const int32_t *p = x;
  const int32_t *const end = x + (count & ~1);
  while (p != end && p[1] < left) p += 2;
  return std::max(p[0], left);
}

// The samples of one pixel row: the partial columns at the ends of each span go straight into
// the coverage bytes, the whole columns between them into a running difference (4 per column
// and quarter-line) that is added up once when the row is written. A run of columns that all
// four quarter-lines cover whole (fullFrom..fullTo) may be left out of the bytes altogether.
struct RowSamples {
  uint8_t *coverage;
  int32_t *delta; // indexed by column
  int32_t low = INT32_MAX, high = INT32_MIN; // columns touched
  int32_t fullFrom = kNoColumn, fullTo = kNoColumn - 1;
  bool marked = false;
  bool settled = false; // the bytes hold the counts already, no differences are pending
  // The row is runs runs of pixels above the threshold, runFrom[k]..runTo[k] left to right, with
  // nothing in the bytes.
  static constexpr int32_t kMaxRuns = 8;
  int32_t runs = 0;
  int32_t runFrom[kMaxRuns] = {}, runTo[kMaxRuns] = {};
  // The runs of a row gathered from its columns, on or not, left to right (and one column past
  // the last, not on, to close the last run). Gather is false when the runs overflow the room.
  struct Gathering {
    int32_t found = 0, from = 0;
    bool open = false;
  };
  bool Gather(Gathering &g, bool on, int32_t c) {
    if (on && !g.open) {
      g.from = c;
      g.open = true;
    } else if (!on && g.open) {
      g.open = false;
      if (g.found == kMaxRuns) return false;
      runFrom[g.found] = g.from;
      runTo[g.found++] = c - 1;
    }
    return true;
  }

  // Positions s..e (quarter pixels, both included). A span within one column takes the same
  // steps: the difference of -4 at that column takes back the 4 too many.
  void AddSpan(int32_t s, int32_t e) {
    // Held in locals: a byte store could otherwise be taken to change the members.
    uint8_t *const bytes = coverage;
    int32_t *const differences = delta;
    const int32_t cs = s >> 2, ce = e >> 2;
    low = std::min(low, cs);
    high = std::max(high, ce);
    differences[cs + 1] += 4;
    differences[ce] -= 4;
    bytes[cs] = static_cast<uint8_t>(bytes[cs] + (4 - (s & 3)));
    bytes[ce] = static_cast<uint8_t>(bytes[ce] + ((e & 3) + 1));
  }
  [[gnu::always_inline]] void AddLine(const int32_t *x, int32_t count, int32_t left, int32_t right) {
    // As AddSpan, the columns touched kept in locals for the whole line.
    uint8_t *const bytes = coverage;
    int32_t *const differences = delta;
    // The spans ascend: the first starts in the lowest column, the last ends in the highest.
    int32_t lastEnd = INT32_MIN;
    ForEachSpan(x, count, left, right, [&](int32_t s, int32_t e) {
      const int32_t cs = s >> 2, ce = e >> 2;
      lastEnd = e;
      differences[cs + 1] += 4;
      differences[ce] -= 4;
      bytes[cs] = static_cast<uint8_t>(bytes[cs] + (4 - (s & 3)));
      bytes[ce] = static_cast<uint8_t>(bytes[ce] + ((e & 3) + 1));
    });
    if (lastEnd != INT32_MIN) {
      low = std::min(low, FirstSpanStart(x, count, left) >> 2);
      high = std::max(high, lastEnd >> 2);
    }
    marked = true;
  }
  // Adds the whole columns into the coverage bytes and clears the differences (the one past
  // the last column, of a span within that column, too).
  // Eight columns without a difference (most of the inside of a large fill) take the running
  // count all at once.
  void Settle(int32_t from, int32_t to) {
    if (from > to) return;
    int32_t run = 0;
    int32_t c = from;
    if constexpr (std::endian::native == std::endian::little) {
      for (; c + 7 <= to; c += 8) {
        int32_t any = 0;
        for (int32_t k = 0; k < 8; ++k) any |= delta[c + k];
        if (any != 0) {
          for (int32_t k = 0; k < 8; ++k) {
            run += delta[c + k];
            delta[c + k] = 0;
            coverage[c + k] = static_cast<uint8_t>(coverage[c + k] + run);
          }
          continue;
        }
        if ((run & 0xFF) == 0) continue;
        // Each byte plus the run's low byte, without carries from one byte into the next.
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
        const uint64_t add = static_cast<uint64_t>(run & 0xFF) * 0x0101010101010101ull;
        uint64_t bytes;
        std::memcpy(&bytes, coverage + c, sizeof bytes);
        bytes = ((bytes & kLow7) + (add & kLow7)) ^ ((bytes ^ add) & kHigh);
        std::memcpy(coverage + c, &bytes, sizeof bytes);
      }
    }
    for (; c <= to; ++c) {
      run += delta[c];
      delta[c] = 0;
      coverage[c] = static_cast<uint8_t>(coverage[c] + run);
    }
    delta[to + 1] = 0;
  }
  void Settle() {
    if (settled) {
      settled = false;
    } else if (fullFrom <= fullTo) {
      Settle(low, fullFrom - 1);
      Settle(fullTo + 1, high);
    } else {
      Settle(low, high);
    }
  }
};

// The first column from c to limit whose byte is above the threshold (above is true) or at or
// below it (above is false); limit + 1 when there is none. Eight bytes at a time where the
// threshold is one below a power of two (0 and 7 are): a byte is above it when it has a bit
// outside it.
int32_t FindLevel(const uint8_t *bytes, int32_t c, int32_t limit, int32_t threshold, bool above) {
  if constexpr (std::endian::native == std::endian::little) {
    if (threshold >= 0 && threshold < 255 && (threshold & (threshold + 1)) == 0) {
      const uint64_t outside = ~static_cast<uint64_t>(threshold) & 0xFF;
      const uint64_t mask = outside * 0x0101010101010101ull;
      constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
      for (; c + 7 <= limit; c += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + c, sizeof w);
        w &= mask;
        // The top bit of each byte: set where the byte is not zero.
        const uint64_t nonzero = (((w & kLow7) + kLow7) | w) & kHigh;
        const uint64_t hits = above ? nonzero : ~nonzero & kHigh;
        if (hits) return c + std::countr_zero(hits) / 8;
      }
    }
  }
  for (; c <= limit; ++c)
    if ((bytes[c] > threshold) == above) return c;
  return c;
}

// Writes one pixel row from the coverage counts of columns first..last, as eevg_AntLine does;
// the columns fullFrom..fullTo (none when fullFrom > fullTo) are full whatever their bytes hold:
// they count 16, and every count from 16 on comes out the same.
int32_t WriteCoverage(const Eevg_Raster &raster, uint8_t *coverage, int32_t first, int32_t last,
                      int32_t fullFrom, int32_t fullTo, int32_t y,
                      const Eevg_DeviceColor &colour, Eerr_ErrorReport **err,
                      const RunWriter *runs = nullptr) {
  static const char *reporter = "eevg_AntLine";
  Eevg_HtfControl *strip = StripOf(raster.output);
  if (fullFrom <= fullTo && strip) {
    // Strip records take their counts from the bytes.
    std::memset(coverage + fullFrom, 16, static_cast<std::size_t>(fullTo - fullFrom) + 1);
    fullFrom = kNoColumn;
    fullTo = kNoColumn - 1;
  }
  const bool whole = fullFrom <= fullTo;
  auto full = [&](int32_t c) { return c >= fullFrom && c <= fullTo; };
  const int32_t threshold = raster.output.antiAlias ? 0 : raster.fill.antiAliasMask;
  // The first column from c on above the threshold (the whole ones are), or at or below it;
  // last + 1 when there is none.
  auto findAbove = [&](int32_t c) {
    if (whole && c <= fullTo) {
      if (c >= fullFrom) return c;
      const int32_t found = FindLevel(coverage, c, fullFrom - 1, threshold, true);
      return found < fullFrom ? found : fullFrom;
    }
    return FindLevel(coverage, c, last, threshold, true);
  };
  auto findBelow = [&](int32_t c) {
    if (whole && c <= fullTo) {
      if (c < fullFrom) {
        const int32_t found = FindLevel(coverage, c, fullFrom - 1, threshold, false);
        if (found < fullFrom) return found;
      }
      c = fullTo + 1;
    }
    return FindLevel(coverage, c, last, threshold, false);
  };
  // A fully covered anti-aliased pixel of an opaque plain colour is the colour itself: where
  // the device would take it through putPixel, runs of them go out as runs (one putVector)
  // instead of a read and a write per pixel.
  const Eevg_GrIOInfo *io = raster.output.grIOInfo;
  const bool fullRuns = raster.output.antiAlias && !strip && io->putPixel && io->putVector &&
                        !io->putVectorOpacity && colour.opacity > 254 &&
                        !(raster.output.fillPattern && raster.output.fillPattern->usePattern == 1);
  // The last column of the run of full pixels (255) from k (one) to at most end.
  auto fullEnd = [&](int32_t k, int32_t end) {
    int32_t to = full(k) ? fullTo : k;
    while (to < end) {
      if (to + 1 == fullFrom) {
        to = fullTo;
        continue;
      }
      const int32_t limit = whole && fullFrom > to && fullFrom <= end ? fullFrom - 1 : end;
      int32_t c = to + 1;
      for (; c <= limit && coverage[c] == 255; ++c) {
      }
      if (c <= limit) return c - 1;
      to = limit;
    }
    return to;
  };
  for (int32_t c = findAbove(first); c <= last; c = findAbove(c)) {
    const int32_t end = findBelow(c) - 1;
    const int32_t count = end - c + 1;
    if (raster.output.antiAlias) {
      // Counts to coverage: 16 a sample, 255 for 16 or more.
      auto convert = [&](int32_t from, int32_t to) {
        for (int32_t k = from; k <= to; ++k)
          coverage[k] = coverage[k] >= 16 ? 255 : static_cast<uint8_t>(16 * coverage[k]);
      };
      if (whole && c <= fullTo && end >= fullFrom) {
        convert(c, fullFrom - 1);
        convert(fullTo + 1, end);
      } else {
        convert(c, end);
      }
      if (strip) {
        const int32_t row = raster.view.deviceYMax - y;
        if (eevg_HtfAntHseg(strip, &c, &row, &count, coverage + c, err) != 0) {
          lower::Report(err, reporter, 1, "Unable to complete antialiased line");
          return -1;
        }
      } else {
        for (int32_t k = c; k <= end;) {
          int32_t status;
          if (fullRuns && (full(k) || coverage[k] == 255)) {
            const int32_t to = fullEnd(k, end);
            status = eevg_WrHlin(raster, k, y, to - k + 1, colour, err);
            k = to + 1;
          } else {
            status = eevg_Wrdota(raster, k, y, full(k) ? 255 : coverage[k], colour, err);
            ++k;
          }
          if (status != 0) {
            lower::Report(err, reporter, 2, "Unable to complete line");
            return -1;
          }
        }
      }
    } else {
      const int32_t row = raster.view.deviceYMax - y;
      const int32_t status = strip  ? eevg_HtfHseg(strip, &c, &row, &count, err)
                             : runs ? runs->Write(c, y, count, err)
                                    : eevg_WrHlin(raster, c, y, count, colour, err);
      if (status != 0) {
        lower::Report(err, reporter, 2, "Unable to complete line");
        return -1;
      }
    }
    c = end + 1;
  }
  return 0;
}

// Clears the bytes of columns from..to: the few beside a run of whole columns one by one.
void Clear(uint8_t *bytes, int32_t from, int32_t to) {
  if (to - from < 8) {
    for (int32_t c = from; c <= to; ++c) bytes[c] = 0;
  } else {
    std::memset(bytes + from, 0, static_cast<std::size_t>(to - from) + 1);
  }
}

// What every walk of the quarter-lines shares: the window, the row being counted and its
// writing.
struct Scan {
  const Eevg_Raster &raster;
  const Eevg_DeviceColor &colour;
  Eerr_ErrorReport **err;
  RowSamples samples;
  int32_t left, right; // quarter positions counted
  int32_t rowMin, rowMax; // the rows written
  CoverageMask *mask;     // takes the rows instead of the device when set
  RunWriter runs;         // the runs of the rows without anti-aliasing

  // The row's counts into the mask (the whole columns as 16).
  void KeepRow(int32_t rowY, int32_t low, int32_t high, int32_t fullFrom, int32_t fullTo) {
    uint8_t *row = mask->counts + static_cast<std::ptrdiff_t>(rowY) * mask->width;
    std::memcpy(row + low, samples.coverage + low, static_cast<std::size_t>(high - low) + 1);
    if (fullFrom <= fullTo) std::memset(row + fullFrom, 16, static_cast<std::size_t>(fullTo - fullFrom) + 1);
  }

  // Writes the row when it holds coverage, and leaves its coverage bytes clear whatever
  // happens; false after a report.
  bool WriteRow(int32_t rowY) {
    if (!samples.marked) return true;
    samples.marked = false;
    if (samples.runs > 0) {
      const int32_t count = samples.runs;
      samples.runs = 0;
      if (rowY < rowMin || rowY > rowMax) return true;
      for (int32_t k = 0; k < count; ++k) {
        if (runs.Write(samples.runFrom[k], rowY, samples.runTo[k] - samples.runFrom[k] + 1, err) != 0) {
          lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
          lower::Report(err, "eevg_AFiller", 3, "Unable to fill");
          return false;
        }
      }
      return true;
    }
    if (samples.low > samples.high) return true;
    samples.Settle();
    const int32_t low = samples.low, high = samples.high;
    const int32_t fullFrom = samples.fullFrom, fullTo = samples.fullTo;
    samples.low = INT32_MAX;
    samples.high = INT32_MIN;
    samples.fullFrom = kNoColumn;
    samples.fullTo = kNoColumn - 1;
    int32_t status = 0;
    if (rowY >= rowMin && rowY <= rowMax) {
      if (mask)
        KeepRow(rowY, low, high, fullFrom, fullTo);
      else
        status = WriteCoverage(raster, samples.coverage, low, high, fullFrom, fullTo, rowY,
                               colour, err, &runs);
    }
    // The bytes of the whole columns were never touched (but by a strip file's row).
    if (fullFrom <= fullTo && (mask || !StripOf(raster.output))) {
      Clear(samples.coverage, low, fullFrom - 1);
      Clear(samples.coverage, fullTo + 1, high);
    } else {
      Clear(samples.coverage, low, high);
    }
    if (status != 0) {
      lower::Report(err, "eevg_AFiller", 3, "Unable to fill");
      return false;
    }
    return true;
  }
};

// A closed ring whose quarter-line ordinates (y >> 1) go up in one stretch and down in the
// other, split into those two chains of edges: the ascending chain from the lowest vertex on
// (count edges from its first edge, forward), the descending one from the lowest vertex back
// (its edges, walked backward, also go up).
struct MonotoneRing {
  int32_t lowest = 0, upCount = 0, downCount = 0, edges = 0;
};

// The pixels a fill may reach: columns xMin..xMax and rows yMin..yMax (device y); also the box
// of a fill's points, in their units.
struct FillWindow {
  int32_t xMin, yMin, xMax, yMax;
};

// With box, the box of the ring's points is found on the way; it is whole only when the ring
// is split.
bool SplitMonotone(const int32_t *points, int32_t count, MonotoneRing &ring, FillWindow *box = nullptr) {
  if (count < 3 || points[0] != points[2 * count - 2] || points[1] != points[2 * count - 1])
    return false;
  const int32_t m = count - 1; // edges; edge i joins point i to point i + 1
  int32_t changes = 0, firstSign = 0, lastSign = 0, lowest = 0, lowestY = points[1] >> 1;
  // The first edge going down, and the first one from the lowest vertex so far on.
  int32_t firstDown = -1, downFromLowest = -1;
  int32_t y0 = lowestY;
  // The box of the points before the last (which is the first again).
  int32_t xMin = points[0], xMax = points[0], yMin = points[1], yMax = points[1];
  for (int32_t i = 0; i < m; ++i) {
    const int32_t y1 = points[2 * i + 3] >> 1;
    if (box) {
      xMin = std::min(xMin, points[2 * i + 2]);
      xMax = std::max(xMax, points[2 * i + 2]);
      yMin = std::min(yMin, points[2 * i + 3]);
      yMax = std::max(yMax, points[2 * i + 3]);
    }
    if (y0 < lowestY) lowestY = y0, lowest = i, downFromLowest = -1;
    const int32_t sign = (y1 > y0) - (y1 < y0);
    y0 = y1;
    if (sign == 0) continue;
    if (lastSign != 0 && sign != lastSign && ++changes > 2) return false;
    if (firstSign == 0) firstSign = sign;
    lastSign = sign;
    if (sign < 0) {
      if (firstDown < 0) firstDown = i;
      if (downFromLowest < 0) downFromLowest = i;
    }
  }
  if (firstSign != 0 && firstSign != lastSign && ++changes > 2) return false;
  // From the lowest vertex the edges go up (or along) and then down (or along): up to the first
  // edge going down after it, or (past the ring's end) before it.
  const int32_t up = downFromLowest >= 0 ? downFromLowest - lowest
                     : firstDown >= 0    ? firstDown + m - lowest
                                         : m;
  ring.lowest = lowest;
  ring.edges = m;
  ring.upCount = up;
  ring.downCount = m - up;
  if (box) *box = FillWindow{xMin, yMin, xMax, yMax};
  return true;
}

// An edge of the active-edge list: its crossing at the current quarter-line, stepped exactly as
// EdgeWalk does, kept small.
struct ActiveEdge {
  int64_t x, step, rem; // step: the whole part of the slope, signed
  int32_t part, dy, sign, yf, yl;
  void Start(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    yf = y0;
    yl = y1;
    x = x0;
    dy = y1 - y0; // both within the window's quarter-lines
    const int64_t dx = static_cast<int64_t>(x1) - x0;
    const uint32_t adx = static_cast<uint32_t>(dx < 0 ? -dx : dx);
    sign = dx < 0 ? -1 : 1;
    step = sign * static_cast<int64_t>(adx / static_cast<uint32_t>(dy));
    part = static_cast<int32_t>(adx % static_cast<uint32_t>(dy));
    rem = 0;
  }
  void Step() {
    // Without a branch: the carry is as likely as not.
    rem += part;
    const int64_t carry = -static_cast<int64_t>(rem >= dy);
    x += step + (sign & carry);
    rem -= dy & carry;
  }
  int32_t X() const { return static_cast<int32_t>(x); }
};

// The same crossings of an edge of fewer than kShortEdgeLines lines, stepped in 32.32 fixed
// point: one addition a line. The size of the slope, |dx| / dy, is taken rounded up to a 2^-32,
// which puts the k-th crossing's fraction less than k / 2^32 above the exact one; an exact
// fraction is at most 1 - 1 / dy, so while k * dy < 2^32 the whole part is the exact
// xf + trunc(k * dx / dy). Going left the position is kept as xf + 1 - 2^-32 less the stepped
// size, whose floor is xf less the size's whole part.
constexpr int64_t kShortEdgeLines = 1 << 16;

// The quotients by the small line counts of most edges (those of curves and caps), taken by a
// multiplication: n / d for n < 2^63 is (n * m) >> t with m = ceil(2^t / d) and t = 64 + floor(log2
// d) (63 + log2 d for a power of two, where m = 2^63 is exact). The product is n / d plus
// n * e / (d * 2^t), e = m * d - 2^t < d, which is less than 1 / d: it never reaches the next
// whole number. The product is taken of 2n (below 2^64) and its high half shifted by t - 63 (0
// to 7): (2n * m) >> (t + 1) is the same quotient, and no shift of 128 bits is needed.
constexpr int32_t kQuickDivisors = 128;
struct QuickDivisor {
  uint64_t m;
  int32_t t; // less 63
};
constexpr auto kQuickDivisorTable = [] {
  std::array<QuickDivisor, kQuickDivisors> table{};
  for (int32_t d = 1; d < kQuickDivisors; ++d) {
    const int32_t log = std::bit_width(static_cast<uint32_t>(d)) - 1;
    const bool power = (d & (d - 1)) == 0;
    const int32_t t = (power ? 63 : 64) + log;
    const unsigned __int128 top = static_cast<unsigned __int128>(1) << t;
    table[d] = {static_cast<uint64_t>((top + static_cast<unsigned>(d) - 1) / static_cast<unsigned>(d)), t - 63};
  }
  return table;
}();
[[gnu::always_inline]] inline uint64_t DivideSmall(uint64_t n, uint64_t d) {
  if (d < kQuickDivisors) {
    const QuickDivisor &q = kQuickDivisorTable[d];
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n << 1) * q.m) >> 64) >> q.t;
  }
  return n / d;
}

struct ShortEdge {
  int64_t fixed, slope; // the crossing and its change per line, 32.32
  int32_t yf, yl;
  void Start(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    yf = y0;
    yl = y1;
    const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
    // |dx| < 2^31: the shifted size fits 63 bits.
    const uint64_t adx = static_cast<uint64_t>(dx < 0 ? -dx : dx);
    const uint64_t size = DivideSmall((adx << 32) + static_cast<uint64_t>(dy) - 1, static_cast<uint64_t>(dy));
    const int64_t origin = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(x0)) << 32);
    // Without a branch: -1 going left, else 0.
    const int64_t left = dx >> 63;
    fixed = origin + (left & 0xFFFFFFFFll);
    slope = (static_cast<int64_t>(size) ^ left) - left;
  }
  void Step() { fixed += slope; }
  int32_t X() const { return static_cast<int32_t>(fixed >> 32); }
};

// The most edges joining on one line that are put in order one by one.
constexpr int32_t kFewJoining = 16;

// The longest active list that edges join one by one, walked from its end; past it the edges
// after each joining one are found by halving and moved as a block.
constexpr int32_t kShortList = 16;
// Past so many edges right of a joining one, the others are found by halving.
constexpr int32_t kFewMoved = 8;

// An edge joining the active list, as a key: its first crossing (the x of its first point) in the
// high half, its place among the edges (kept in order of their first lines) in the low half, so
// that the keys of a line's joining edges sort in order of their crossings. That place is also
// the edge's slot among the walks: the list holds slots, and the walks stay where they started.
[[gnu::always_inline]] inline int64_t JoiningKey(const int32_t *edges, int32_t k) {
  const int64_t x = edges[4 * static_cast<std::ptrdiff_t>(k)];
  return static_cast<int64_t>(static_cast<uint64_t>(x) << 32) | static_cast<uint32_t>(k);
}
[[gnu::always_inline]] inline int32_t JoiningX(int64_t key) { return static_cast<int32_t>(key >> 32); }
[[gnu::always_inline]] inline int32_t JoiningSlot(int64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }
template <typename Edge>
[[gnu::always_inline]] inline int32_t StartJoining(Edge *walks, const int32_t *edges, int64_t key) {
  const int32_t slot = JoiningSlot(key);
  const int32_t *e = edges + 4 * static_cast<std::ptrdiff_t>(slot);
  walks[slot].Start(e[0], e[1], e[2], e[3]);
  return slot;
}

// The first of the n ascending values after v (x + n when none is), found by halving without a
// branch on the values: where an edge joins a list is as likely left as right of each halving.
[[gnu::always_inline]] inline const int32_t *UpperBound(const int32_t *x, int32_t n, int32_t v) {
  const int32_t *base = x;
  while (n > 1) {
    const int32_t half = n / 2;
    base = base[half] <= v ? base + half : base;
    n -= half;
  }
  return base + (n == 1 && *base <= v);
}

// Merges the m edges joining a long active list of count slots, their keys in order of their
// crossings, into it, and their crossings into x (each twice, the crossings after them moved up):
// from the last joining edge down, the slots crossing right of it (x ascends) move up past the
// ones joining after them, and it goes in below them. A few are found and moved one by one from
// the end, more found by halving and moved as a block.
template <typename Edge>
[[gnu::noinline]] void JoinLongList(int32_t *active, int32_t *x, int32_t count, Edge *walks,
                                    const int32_t *edges, const int64_t *joining, int32_t m) {
  for (int32_t i = count, j = m - 1, w = count + m, c = count + 2 * m; j >= 0; --j) {
    const int32_t v = JoiningX(joining[j]);
    int32_t from = i;
    if (i > kFewMoved && x[i - kFewMoved - 1] > v) {
      from = static_cast<int32_t>(UpperBound(x, i - kFewMoved - 1, v) - x);
      std::copy_backward(active + from, active + i, active + w);
      std::copy_backward(x + from, x + i, x + c);
    } else {
      for (; from > 0 && x[from - 1] > v; --from) {
        active[from - 1 + (w - i)] = active[from - 1];
        x[from - 1 + (c - i)] = x[from - 1];
      }
    }
    w -= i - from + 1;
    c -= i - from + 2;
    i = from;
    active[w] = StartJoining(walks, edges, joining[j]);
    x[c] = v;
    x[c + 1] = v;
  }
}

// A row's runs are found from its spans when its crossings are at most its columns in so many.
constexpr int32_t kSparseCrossingsPerColumn = 4;
// A row counted in the bytes with at most so many crossings (two spans on each line) sends the
// next row to its spans again, whatever its columns: such rows are mostly counted group by group.
constexpr int32_t kFewCrossings = 16;

// Without anti-aliasing, the spans of a row's lines (up to four) kept apart from the bytes, and
// the row's runs found from them alone: a column's count changes only where a span starts or ends
// in it, so the counts are added up at those columns only, each stretch between them taking the
// count left running (as the bytes' running difference gives it, modulo 256 as a byte holds it).
// The work goes with the spans, not with the columns they cover. A span's ends are kept as keys,
// twice the position, plus one for its end, so that each line's keys ascend.
// Where the row has more than one line, the keys are not merged into one order: each column's
// share of them is added up in place (what its own samples gain in a byte of the coverage, what
// the count running on past it gains in its difference) and the columns are marked in a bit set,
// whose set bits give them back in order. Columns and bits are clear again after each row.
struct SparseRow {
  int32_t *keys = nullptr;  // room for every line's span ends
  uint8_t *gain = nullptr;  // a column's own samples, modulo 256 (the coverage bytes)
  int32_t *passed = nullptr; // what a column adds to the count running on (the differences)
  uint64_t *marks = nullptr; // the columns a key falls in, a bit each
  int32_t lineEnd[4] = {};   // where each kept line's keys end
  int32_t lines = 0, used = 0;

  [[gnu::always_inline]] void AddLine(const int32_t *x, int32_t count, int32_t left, int32_t right) {
    int32_t *const out = keys;
    int32_t at = used;
    ForEachSpan(x, count, left, right, [&](int32_t s, int32_t e) {
      out[at] = 2 * s;
      out[at + 1] = 2 * e + 1;
      at += 2;
    });
    used = at;
    lineEnd[lines++] = at;
  }
  // The columns the spans reach, first to last.
  int32_t Columns() const {
    int32_t first = INT32_MAX, last = INT32_MIN;
    for (int32_t j = 0, from = 0; j < lines; from = lineEnd[j++])
      if (lineEnd[j] > from) {
        first = std::min(first, keys[from] >> 3);
        last = std::max(last, keys[lineEnd[j] - 1] >> 3);
      }
    return first <= last ? last - first + 1 : 0;
  }
  // Hands every span to add(s, e).
  template <typename Add> void ForEach(Add add) const {
    for (int32_t k = 0; k < used; k += 2) add(keys[k] >> 1, keys[k + 1] >> 1);
  }

  // Four lines of m spans each, the k-th spans of all four a column or more left of the next
  // ones (most rows): each such group of four spans is counted alone, as a row of four single
  // spans is (RowSpans::Finish), its runs joined to the group's before where they touch. False
  // (nothing written) when the row is not of that kind, a group, without columns all four spans
  // cover whole, reaches over too many columns, or the row has more runs than kGroupRuns.
  // A line through a vertex where a span starts holds a span of no length there before that
  // span (ForEachSpan keeps it): one more sample at the span's start. Where the lines' counts
  // differ, such pairs are taken as one span and its extra sample, and the row is counted so when
  // the counts then match.
  template <typename Write> bool GroupRuns(int32_t level, const Write &write, bool &written) {
    written = true;
    const int32_t m2 = lineEnd[0];
    if (lines != 4) return false;
    if (m2 > 0 && lineEnd[1] == 2 * m2 && lineEnd[2] == 3 * m2 && lineEnd[3] == 4 * m2) {
      const int32_t *const starts[4] = {keys, keys + m2, keys + 2 * m2, keys + 3 * m2};
      const int32_t *const ends[4] = {keys + 1, keys + m2 + 1, keys + 2 * m2 + 1, keys + 3 * m2 + 1};
      return CountGroups<false, 2>(starts, ends, nullptr, m2 / 2, level, write, written);
    }
    // The lines' spans with each span of no length before one starting on it folded into that one
    // (starts and ends kept apart: a key is read back alone, as it was stored).
    int32_t foldedStarts[4][kFoldedGroups], foldedEnds[4][kFoldedGroups];
    int32_t extra[4][kFoldedGroups];
    int32_t count = 0;
    for (int32_t j = 0, from = 0; j < 4; from = lineEnd[j++]) {
      int32_t n = 0;
      for (int32_t k = from; k < lineEnd[j]; k += 2) {
        int32_t more = 0;
        // A start key is twice the position, an end key twice plus one.
        while (k + 2 < lineEnd[j] && keys[k + 1] == keys[k] + 1 && keys[k + 2] == keys[k]) {
          ++more;
          k += 2;
        }
        if (n == kFoldedGroups) return false;
        foldedStarts[j][n] = keys[k];
        foldedEnds[j][n] = keys[k + 1];
        extra[j][n++] = more;
      }
      if (j > 0 && n != count) return false;
      count = n;
    }
    if (count == 0) return false;
    const int32_t *const starts[4] = {foldedStarts[0], foldedStarts[1], foldedStarts[2], foldedStarts[3]};
    const int32_t *const ends[4] = {foldedEnds[0], foldedEnds[1], foldedEnds[2], foldedEnds[3]};
    return CountGroups<true, 1>(starts, ends, extra, count, level, write, written);
  }

 private:
  // The most groups of a row whose spans are folded.
  static constexpr int32_t kFoldedGroups = 16;
  // The most runs of a row counted group by group.
  static constexpr int32_t kGroupRuns = 128;
  // The turns of a row's runs gathered before they are written.
  static constexpr int32_t kTurnRoom = 256;

  // GroupRuns on the four lines' groups spans each, the start and end keys of span g of line j at
  // starts[j][kStride * g] and ends[j][kStride * g]; with extras, extra[j][g] more samples at the
  // start of span g of line j.
  template <bool kExtras, int32_t kStride, typename Write>
  static bool CountGroups(const int32_t *const (&starts)[4], const int32_t *const (&ends)[4],
                          const int32_t (*extra)[kFoldedGroups], int32_t groups, int32_t level,
                          const Write &write, bool &written) {
    const int32_t *const k0 = starts[0], *const k1 = starts[1], *const k2 = starts[2], *const k3 = starts[3];
    const int32_t *const n0 = ends[0], *const n1 = ends[1], *const n2 = ends[2], *const n3 = ends[3];
    const int32_t m2 = kStride * groups;
    // The runs are found in one pass over the groups and kept until all are found: a group that
    // does not fit leaves nothing written. Keys are twice the positions (plus one at an end);
    // columns are positions / 4.
    int32_t foundFrom[kGroupRuns], foundTo[kGroupRuns];
    int32_t found = 0;
    // False when the room is full (nothing is written then either).
    auto emit = [&](int32_t from, int32_t to) {
      if (found > 0 && from == foundTo[found - 1] + 1) {
        foundTo[found - 1] = to;
        return true;
      }
      if (found == kGroupRuns) return false;
      foundFrom[found] = from;
      foundTo[found++] = to;
      return true;
    };
    auto in = [](int32_t c, int32_t a, int32_t b) __attribute__((always_inline)) {
      return std::clamp(std::min(4 * c + 3, b) - std::max(4 * c, a) + 1, 0, 4);
    };
    for (int32_t k = 0; k < m2; k += kStride) {
      const int32_t s0 = k0[k] >> 1, s1 = k1[k] >> 1, s2 = k2[k] >> 1, s3 = k3[k] >> 1;
      const int32_t e0 = n0[k] >> 1, e1 = n1[k] >> 1, e2 = n2[k] >> 1, e3 = n3[k] >> 1;
      const int32_t hi = std::max(std::max(e0, e1), std::max(e2, e3)) >> 2;
      const int32_t next = k + kStride;
      if (next < m2 && hi >= (std::min(std::min(k0[next], k1[next]), std::min(k2[next], k3[next])) >> 3))
        return false;
      // The extra samples of column c (all at the spans' starts).
      auto extras = [&](int32_t c) __attribute__((always_inline)) {
        if constexpr (kExtras) {
          const int32_t g = k / kStride;
          return (s0 >> 2 == c ? extra[0][g] : 0) + (s1 >> 2 == c ? extra[1][g] : 0) +
                 (s2 >> 2 == c ? extra[2][g] : 0) + (s3 >> 2 == c ? extra[3][g] : 0);
        } else {
          (void)c;
          return 0;
        }
      };
      const int32_t c0 = (std::max(std::max(s0, s1), std::max(s2, s3)) + 3) >> 2;
      const int32_t c1 = ((std::min(std::min(e0, e1), std::min(e2, e3)) + 1) >> 2) - 1;
      if (c0 <= c1) {
        // Outward from the whole columns while the counts stay above. Every start lies at or
        // left of column c0: right of the whole columns there are no extra samples.
        int32_t from = c0, to = c1;
        if constexpr (kExtras) {
          const auto left = [&](int32_t c) __attribute__((always_inline)) {
            const int32_t r = 4 * c + 4;
            return std::clamp(r - s0, 0, 4) + std::clamp(r - s1, 0, 4) + std::clamp(r - s2, 0, 4) +
                       std::clamp(r - s3, 0, 4) + extras(c) >
                   level;
          };
          const auto right = [&](int32_t c) __attribute__((always_inline)) {
            const int32_t l = 4 * c - 1;
            return std::clamp(e0 - l, 0, 4) + std::clamp(e1 - l, 0, 4) + std::clamp(e2 - l, 0, 4) +
                       std::clamp(e3 - l, 0, 4) >
                   level;
          };
          while (left(from - 1)) --from;
          while (right(to + 1)) ++to;
          // Further left the counts without the extra samples only fall, and column from - 1 is
          // at or below the level with its own: a column there is above it by its extra
          // samples alone, and is counted on its own.
          const int32_t g = k / kStride;
          int32_t first = from - 1;
          if (extra[0][g] > 0) first = std::min(first, s0 >> 2);
          if (extra[1][g] > 0) first = std::min(first, s1 >> 2);
          if (extra[2][g] > 0) first = std::min(first, s2 >> 2);
          if (extra[3][g] > 0) first = std::min(first, s3 >> 2);
          int32_t runFrom = 0;
          bool open = false;
          for (int32_t c = first; c < from; ++c) {
            const bool on = c < from - 1 && left(c);
            if (on && !open) runFrom = c;
            if (!on && open && !emit(runFrom, c - 1)) return false;
            open = on;
          }
        } else {
          WidenWholeColumns(s0, s1, s2, s3, e0, e1, e2, e3, level, from, to);
        }
        if (!emit(from, to)) return false;
        continue;
      }
      // No column whole on all four: the few columns are counted one by one.
      const int32_t lo = std::min(std::min(s0, s1), std::min(s2, s3)) >> 2;
      if (hi - lo >= kCountedColumns) return false;
      int32_t runFrom = 0;
      bool open = false;
      for (int32_t c = lo; c <= hi + 1; ++c) {
        const bool on =
            c <= hi && in(c, s0, e0) + in(c, s1, e1) + in(c, s2, e2) + in(c, s3, e3) + extras(c) > level;
        if (on && !open) runFrom = c;
        if (!on && open && !emit(runFrom, c - 1)) return false;
        open = on;
      }
    }
    for (int32_t r = 0; r < found; ++r)
      if (!write(foundFrom[r], foundTo[r] - foundFrom[r] + 1)) {
        written = false;
        break;
      }
    return true;
  }

 public:
  // The row's runs above the level, left to right, to write(from, count); false when write fails.
  template <typename Write> bool Runs(int32_t level, const Write &write) {
    int32_t run = 0, openFrom = 0;
    bool open = false;
    // Column c on (above the level) or not: a run opens or closes there.
    auto visit = [&](bool on, int32_t c) {
      if (on == open) return true;
      open = on;
      if (on) {
        openFrom = c;
        return true;
      }
      return write(openFrom, c - openFrom);
    };
    // A column where keys fall: what it counts is what runs into it and its own samples; past it
    // runs what its keys leave running, up to the next such column.
    int32_t column = INT32_MIN;
    auto atColumn = [&](int32_t c, int32_t own, int32_t leaves) {
      if (column != INT32_MIN && c > column + 1 && !visit((run & 0xFF) > level, column + 1)) return false;
      column = c;
      const bool on = ((run + own) & 0xFF) > level;
      run += leaves;
      return visit(on, c);
    };
    if (lines == 1) {
      // One line's keys ascend already.
      for (int32_t k = 0; k < used;) {
        const int32_t c = keys[k] >> 3;
        int32_t own = 0, leaves = 0;
        for (; k < used && keys[k] >> 3 == c; ++k) {
          const int32_t key = keys[k], within = (key >> 1) & 3;
          own += key & 1 ? within + 1 - 4 : 4 - within;
          leaves += key & 1 ? -4 : 4;
        }
        if (!atColumn(c, own, leaves)) return false;
      }
    } else {
      int32_t firstWord = INT32_MAX, lastWord = INT32_MIN;
      for (int32_t j = 0, from = 0; j < lines; from = lineEnd[j++])
        if (lineEnd[j] > from) {
          firstWord = std::min(firstWord, keys[from] >> 9);
          lastWord = std::max(lastWord, keys[lineEnd[j] - 1] >> 9);
        }
      // Keys come in pairs, a span's start and end.
      for (int32_t k = 0; k < used; k += 2) {
        const int32_t s = keys[k] >> 1, e = keys[k + 1] >> 1, cs = s >> 2, ce = e >> 2;
        gain[cs] = static_cast<uint8_t>(gain[cs] + 4 - (s & 3));
        passed[cs] += 4;
        marks[cs >> 6] |= uint64_t{1} << (cs & 63);
        gain[ce] = static_cast<uint8_t>(gain[ce] + (e & 3) - 3);
        passed[ce] -= 4;
        marks[ce >> 6] |= uint64_t{1} << (ce & 63);
      }
      // Every column is read and cleared, whether or not a run could be written. The columns
      // where the row turns on or off are gathered without a branch on the counts (a run starts at
      // an even turn and ends before the odd one after it), and the runs between them written a
      // batch at a time, in order, until a write fails.
      bool written = true;
      int32_t turns[kTurnRoom + 2];
      int32_t n = 0;
      auto flush = [&]() {
        for (int32_t t = 0; written && t + 1 < n; t += 2) written = write(turns[t], turns[t + 1] - turns[t]);
        // A run not yet ended stays.
        if (n & 1) turns[0] = turns[n - 1];
        n &= 1;
      };
      bool on = false;          // the state of the columns after the last one read
      int32_t last = INT32_MIN; // the last column read
      for (int32_t w = firstWord; w <= lastWord; ++w) {
        uint64_t bits = marks[w];
        marks[w] = 0;
        for (; bits; bits &= bits - 1) {
          const int32_t c = 64 * w + std::countr_zero(bits);
          const int32_t own = gain[c], leaves = passed[c];
          gain[c] = 0;
          passed[c] = 0;
          // The columns between the last one read and this one hold what runs on past it.
          const bool gap = last != INT32_MIN && c > last + 1, gapOn = (run & 0xFF) > level;
          turns[n] = last + 1;
          n += gap & (gapOn != on);
          on = gap ? gapOn : on;
          const bool here = ((run + own) & 0xFF) > level;
          turns[n] = c;
          n += here != on;
          on = here;
          run += leaves;
          last = c;
          if (n >= kTurnRoom) flush();
        }
      }
      if (on) turns[n++] = last + 1;
      flush();
      return written;
    }
    if (column == INT32_MIN) return true;
    return visit(false, column + 1);
  }
  void Clear() {
    lines = 0;
    used = 0;
  }
};

// The general walk: the edges sorted by their first quarter-line enter an active-edge list kept
// in order of their crossings, so that each quarter-line's crossings come out sorted. Edge is the
// walk of an edge (ActiveEdge, or ShortEdge where no edge reaches over kShortEdgeLines lines).
template <typename Edge>
int32_t FillActiveEdges(const Eevg_Raster &raster, Scan &scan, int32_t ringCount,
                        const int32_t *starts, const int32_t *points, int32_t base, int32_t top,
                        int32_t lastLine) {
  static const char *reporter = "eevg_AFiller";
  Eerr_ErrorReport **err = scan.err;
  const int64_t pointTotal = starts[ringCount];
  const int64_t lines = static_cast<int64_t>(top) - base + 1;
  // The edges in quarter units (four integers each), the same in order of their first lines and
  // the count of edges starting on each line; then the active list and one line's crossings.
  const std::size_t edgeBytes = Align(static_cast<std::size_t>(pointTotal) * 4 * sizeof(int32_t));
  const std::size_t orderBytes = edgeBytes;
  const std::size_t countBytes = Align(static_cast<std::size_t>(lines + 1) * sizeof(int32_t));
  const std::size_t listAt = edgeBytes + orderBytes + countBytes;
  Scratch scratch;
  if (pointTotal > INT32_MAX / 128 || lines > INT32_MAX / 16 ||
      !ReserveScratch(raster.fill, raster.view.deviceWidth, listAt, scratch)) {
    lower::Report(err, reporter, 1, "Out of memory for ScanLines");
    return -1;
  }
  auto *edges = reinterpret_cast<int32_t *>(scratch.table);
  auto *firsts = reinterpret_cast<int32_t *>(scratch.table + edgeBytes + orderBytes);

  // The edges, counted by first line.
  std::memset(firsts, 0, static_cast<std::size_t>(lines + 1) * sizeof(int32_t));
  int32_t edgeCount = 0;
  for (int32_t r = 0; r < ringCount; ++r) {
    for (int32_t i = starts[r]; i + 1 < starts[r + 1]; ++i) {
      int32_t *e = edges + 4 * static_cast<std::ptrdiff_t>(edgeCount);
      if (!QuarterEdge(points + 2 * static_cast<std::ptrdiff_t>(i),
                       points + 2 * static_cast<std::ptrdiff_t>(i) + 2, base, top, e[0], e[1],
                       e[2], e[3]))
        continue;
      ++firsts[e[1] - base + 1];
      ++edgeCount;
    }
  }
  int32_t most = 0; // edges starting on one line
  for (int64_t i = 1; i <= lines; ++i) {
    most = std::max(most, firsts[i]);
    firsts[i] += firsts[i - 1];
  }
  // The walks of the edges (a slot for each, in the order of the edges by first line), the active
  // list (the slots of the active edges, in order of their crossings), room for the keys of the
  // edges joining it on one line, and one line's crossings.
  const std::size_t walkBytes = Align(static_cast<std::size_t>(edgeCount) * sizeof(Edge));
  const std::size_t activeBytes = walkBytes + Align(static_cast<std::size_t>(edgeCount) * sizeof(int32_t));
  const std::size_t joiningBytes = Align(static_cast<std::size_t>(most) * sizeof(int64_t));
  const std::size_t crossingBytes = Align(static_cast<std::size_t>(edgeCount) * 2 * sizeof(int32_t));
  const std::size_t needed = listAt + activeBytes + joiningBytes + crossingBytes;
  // Without anti-aliasing (and with neither a mask nor a strip file taking the counts) a row's
  // runs come from its spans alone: a line has at most one span per edge.
  const int32_t threshold = raster.fill.antiAliasMask;
  bool sparse = !scan.mask && !raster.output.antiAlias && !StripOf(raster.output) && threshold >= 0 &&
                threshold < 16 && edgeCount > 0 && scan.left >= 0 && scan.right < (1 << 29);
  // The keys, and a bit for each device column.
  const std::size_t keyBytes = static_cast<std::size_t>(edgeCount) * 8 * sizeof(int32_t);
  const std::size_t markWords = (static_cast<std::size_t>(std::max(raster.view.deviceWidth, 1)) + 63) / 64;
  const std::size_t sparseBytes = keyBytes + markWords * sizeof(uint64_t);
  if (sparse && !ReserveScratch(raster.fill, raster.view.deviceWidth, needed + sparseBytes, scratch))
    sparse = false; // the bytes do without that room
  if (!sparse && !ReserveScratch(raster.fill, raster.view.deviceWidth, needed, scratch)) {
    lower::Report(err, reporter, 2, "Out of memory for intersect array");
    return -1;
  }
  // The block may have moved.
  scan.samples.coverage = scratch.coverage;
  scan.samples.delta = scratch.delta;
  edges = reinterpret_cast<int32_t *>(scratch.table);
  auto *sorted = reinterpret_cast<int32_t *>(scratch.table + edgeBytes); // the edges by first line
  firsts = reinterpret_cast<int32_t *>(scratch.table + edgeBytes + orderBytes);
  unsigned char *room = scratch.table + listAt;
  auto *walks = reinterpret_cast<Edge *>(room);
  auto *active = reinterpret_cast<int32_t *>(room + walkBytes);
  auto *joining = reinterpret_cast<int64_t *>(room + activeBytes); // the keys of the edges joining on a line
  auto *x = reinterpret_cast<int32_t *>(room + activeBytes + joiningBytes);
  SparseRow spans;
  if (sparse) {
    spans.keys = reinterpret_cast<int32_t *>(room + activeBytes + joiningBytes + crossingBytes);
    spans.gain = scratch.coverage;
    spans.passed = scratch.delta;
    spans.marks = reinterpret_cast<uint64_t *>(room + activeBytes + joiningBytes + crossingBytes + keyBytes);
    std::memset(spans.marks, 0, markWords * sizeof(uint64_t));
  }
  // Writes row rowY of the kept spans or of the bytes; false after a report. The spans are counted
  // group by group where the lines' spans match, else column by column, unless the row's crossings are many
  // beside the columns they reach: such a row is counted in the bytes, and so are the rows after
  // it until one has few crossings again (rows change little from one to the next).
  bool sparseRow = sparse;
  int32_t rowCrossings = 0;
  auto writeRow = [&](int32_t rowY) {
    if (!sparse) return scan.WriteRow(rowY);
    const int32_t crossings = rowCrossings;
    rowCrossings = 0;
    if (!sparseRow) {
      const RowSamples &samples = scan.samples;
      const int32_t columns = samples.low <= samples.high ? samples.high - samples.low + 1 : 0;
      if (crossings > 0)
        sparseRow = crossings <= kFewCrossings ||
                    kSparseCrossingsPerColumn * static_cast<int64_t>(crossings) <= columns;
      return scan.WriteRow(rowY);
    }
    if (spans.lines == 0) return true;
    if (rowY < scan.rowMin || rowY > scan.rowMax) {
      spans.Clear();
      return true;
    }
    auto write = [&](int32_t from, int32_t count) { return scan.runs.Write(from, rowY, count, err) == 0; };
    bool written = true;
    if (spans.GroupRuns(threshold, write, written)) {
      // Counted group by group.
    } else if (kSparseCrossingsPerColumn * static_cast<int64_t>(crossings) > spans.Columns()) {
      sparseRow = false;
      spans.ForEach([&](int32_t s, int32_t e) { scan.samples.AddSpan(s, e); });
      scan.samples.marked = true;
      spans.Clear();
      return scan.WriteRow(rowY);
    } else {
      written = spans.Runs(threshold, write);
    }
    spans.Clear();
    if (written) return true;
    lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
    lower::Report(err, reporter, 3, "Unable to fill");
    return false;
  };
  // firsts[i] is now where line i's edges begin in order; filling moves it to where they end.
  // The edges are copied in that order: a line's joining edges are read one after another.
  for (int32_t k = 0; k < edgeCount; ++k) {
    const int32_t *e = edges + 4 * static_cast<std::ptrdiff_t>(k);
    std::copy_n(e, 4, sorted + 4 * static_cast<std::ptrdiff_t>(firsts[e[1] - base]++));
  }

  // The line's crossings, x, are kept beside the list in its order: the stepped edges' at their
  // places, and, where edges join the list, each joining edge's first crossing twice (the ones
  // after them moved up).
  int32_t activeCount = 0, entered = 0;
  // The first line on which an active edge ends: before it every edge steps on.
  int32_t leaving = INT32_MAX;
  int32_t slowLines = 0; // the lines before on which edges left, one after another
  for (int32_t q = base; q <= lastLine; ++q) {
    // The edges starting on this line, in order of their first crossing, are merged into the
    // list, and their crossings into x.
    const int32_t enterEnd = firsts[q - base];
    const int32_t m = enterEnd - entered;
    if (m > 0) {
      for (int32_t k = 0; k < m; ++k) {
        joining[k] = JoiningKey(sorted, entered + k);
        leaving = std::min(leaving, sorted[4 * static_cast<std::ptrdiff_t>(entered + k) + 3]);
      }
      if (m > kFewJoining) {
        std::sort(joining, joining + m);
      } else {
        // A few (most lines): put in order one by one.
        for (int32_t k = 1; k < m; ++k) {
          const int64_t key = joining[k];
          int32_t j = k;
          for (; j > 0 && joining[j - 1] > key; --j) joining[j] = joining[j - 1];
          joining[j] = key;
        }
      }
      if (activeCount > kShortList) [[unlikely]] {
        JoinLongList(active, x, activeCount, walks, sorted, joining, m);
      } else {
        for (int32_t i = activeCount - 1, j = m - 1, w = activeCount + m - 1, c = activeCount + 2 * m - 1;
             j >= 0; --w) {
          const int32_t v = JoiningX(joining[j]);
          if (i >= 0 && x[i] > v) {
            x[c--] = x[i];
            active[w] = active[i--];
          } else {
            x[c] = v;
            x[c - 1] = v;
            c -= 2;
            active[w] = StartJoining(walks, sorted, joining[j--]);
          }
        }
      }
      activeCount += m;
      entered = enterEnd;
    }
    const int32_t n = activeCount + m;
    if (n >= 2) {
      rowCrossings += n;
      if (sparseRow)
        spans.AddLine(x, n, scan.left, scan.right);
      else
        scan.samples.AddLine(x, n, scan.left, scan.right);
    }
    if ((q & 3) == 3 && !writeRow(q >> 2)) return -1;
    // Edges ending on this line leave; the others step on in their slots and the list is put
    // back in order (edges rarely pass each other from one line to the next).
    int32_t last = INT32_MIN; // the last kept edge's crossing, the largest
    const bool stepAll = q < leaving;
    if (stepAll) {
      // None leaves (most lines): every edge keeps its place unless it passes the ones before it.
      for (std::ptrdiff_t k = 0; k < activeCount; ++k) {
        const int32_t slot = active[k];
        Edge &walk = walks[slot];
        walk.Step();
        const int32_t v = walk.X();
        if (v >= last) {
          last = v;
          x[k] = v;
          continue;
        }
        std::ptrdiff_t j = k;
        for (; j > 0 && x[j - 1] > v; --j) {
          active[j] = active[j - 1];
          x[j] = x[j - 1];
        }
        active[j] = slot;
        x[j] = v;
      }
    } else {
      // The next line an edge ends on is looked for on the way, but where edges have ended line
      // after line (many small rings) only now and then: the next line comes this way again
      // whatever it is.
      auto stepLeaving = [&](auto look) __attribute__((always_inline)) {
        std::ptrdiff_t kept = 0;
        int32_t next = INT32_MAX;
        for (std::ptrdiff_t k = 0; k < activeCount; ++k) {
          const int32_t slot = active[k];
          Edge &walk = walks[slot];
          if (walk.yl == q) continue;
          if constexpr (decltype(look)::value) next = std::min(next, walk.yl);
          walk.Step();
          const int32_t v = walk.X();
          std::ptrdiff_t j = kept++;
          if (v >= last) {
            last = v;
          } else {
            for (; j > 0 && x[j - 1] > v; --j) {
              active[j] = active[j - 1];
              x[j] = x[j - 1];
            }
          }
          active[j] = slot;
          x[j] = v;
        }
        activeCount = static_cast<int32_t>(kept);
        leaving = decltype(look)::value ? next : q + 1;
      };
      if (slowLines < 2 || (q & 7) == 0)
        stepLeaving(std::true_type{});
      else
        stepLeaving(std::false_type{});
    }
    slowLines = stepAll ? 0 : slowLines + 1;
    // Past the last edge nothing more is crossed: the row counted so far is the last.
    if (activeCount == 0 && entered == edgeCount) return writeRow(q >> 2) ? 0 : -1;
  }
  return writeRow(lastLine >> 2) ? 0 : -1;
}

// Puts a line's crossings of the two chains (at most six) in order, without branches: a vertex
// on the line makes four of them, the chains' ends three or five.
[[gnu::always_inline]] inline void SortCrossings(int32_t *x, int32_t n) {
  auto order = [&](int32_t i, int32_t j) __attribute__((always_inline)) {
    const int32_t a = x[i], b = x[j];
    x[i] = std::min(a, b);
    x[j] = std::max(a, b);
  };
  if (n == 2) {
    order(0, 1);
  } else if (n == 4) {
    order(0, 1), order(2, 3);
    order(0, 2), order(1, 3);
    order(1, 2);
  } else if (n > 2) {
    for (int32_t i = n; i < 6; ++i) x[i] = INT32_MAX;
    order(0, 5), order(1, 3), order(2, 4);
    order(1, 2), order(3, 4);
    order(0, 3), order(2, 5);
    order(0, 1), order(2, 3), order(4, 5);
    order(1, 2), order(3, 4);
  }
}

// Without anti-aliasing, the pixels of a row of four lines (their sorted crossings xs, ns of
// each) above the level, when they are one run that the row's bookkeeping would find so
// (RowSpans::Finish): each line's spans within left..right join into one stretch and some columns
// all four stretches cover whole. A span starting on the end of the one before it counts that
// position twice; the run widened from the whole columns stands unless a column outside it with
// such a position rises above the level. False (nothing found) otherwise.
template <int32_t kWidth>
[[gnu::always_inline]] inline bool SingleRun(const int32_t (*xs)[kWidth], const int32_t *ns, int32_t left, int32_t right,
                                             int32_t level, int32_t &from, int32_t &to) {
  // At most one position a line fewer than its spans (half its crossings) counts twice.
  int32_t s[4], e[4], twice[4 * (kWidth / 2 - 1)], doubled = 0;
  for (int32_t j = 0; j < 4; ++j) {
    if (ns[j] == 2) {
      // One pair (most lines): one span, or none outside the positions.
      const int32_t a = std::max(xs[j][0], left);
      if (xs[j][1] < left || a > right) return false;
      s[j] = a;
      e[j] = std::min(xs[j][1], right);
      continue;
    }
    if (ns[j] < 2) return false;
    if (ns[j] == 4 && xs[j][0] >= left && xs[j][3] <= right) {
      // Two pairs within the positions (a vertex of one chain on the line): one span when the
      // second pair is the first's end twice, else two that join when the second starts at most
      // one past the first's end (on that end, the position counts twice).
      // (When x3 is x1 so is x2: the one span ends there too, and nothing counts twice.)
      const int32_t x0 = xs[j][0], x1 = xs[j][1], x2 = xs[j][2], x3 = xs[j][3];
      if (x2 > x1 + 1) return false;
      s[j] = x0;
      e[j] = x3;
      twice[doubled] = x1;
      doubled += (x2 == x1) & (x3 != x1);
      continue;
    }
    int32_t spans = 0, first = 0, last = 0;
    bool joined = true;
    ForEachSpan(xs[j], ns[j], left, right, [&](int32_t a, int32_t b) {
      if (spans == 0) {
        first = a;
      } else {
        joined = joined && a <= last + 1;
        if (a == last) twice[doubled++] = a;
      }
      last = b;
      ++spans;
    });
    if (spans == 0 || !joined) return false;
    s[j] = first;
    e[j] = last;
  }
  const int32_t c0 = (std::max(std::max(s[0], s[1]), std::max(s[2], s[3])) + 3) >> 2;
  const int32_t c1 = ((std::min(std::min(e[0], e[1]), std::min(e[2], e[3])) + 1) >> 2) - 1;
  if (c0 > c1) return false;
  from = c0;
  to = c1;
  WidenWholeColumns(s[0], s[1], s[2], s[3], e[0], e[1], e[2], e[3], level, from, to);
  auto in = [](int32_t c, int32_t a, int32_t b) __attribute__((always_inline)) {
    return std::clamp(std::min(4 * c + 3, b) - std::max(4 * c, a) + 1, 0, 4);
  };
  for (int32_t i = 0; i < doubled; ++i) {
    const int32_t c = twice[i] >> 2;
    if (c >= from && c <= to) continue;
    int32_t n = in(c, s[0], e[0]) + in(c, s[1], e[1]) + in(c, s[2], e[2]) + in(c, s[3], e[3]);
    for (int32_t k = 0; k < doubled; ++k) n += (twice[k] >> 2) == c;
    if (n > level) return false;
  }
  return true;
}

// Without anti-aliasing, the runs of a row of `lines` lines (four, or fewer where the ring ends
// within the row; their sorted crossings xs, ns of each) found by counting its few columns one
// by one from all the lines' spans within left..right, into the row's runs: the pixels above the
// level, as the bytes would give them (a position two spans share counts twice there too). False
// (nothing changed) when the spans reach over too many columns or the row has too many runs.
template <int32_t kWidth>
bool CountedRuns(const int32_t (*xs)[kWidth], const int32_t *ns, int32_t lines, int32_t left, int32_t right,
                 int32_t level, RowSamples &samples) {
  // At most twelve spans (three a line of two chains; a row of four chains with more is left to
  // the bookkeeping), in groups of four side by side; the room past the last span holds empty
  // ones, right of every column.
  if constexpr (kWidth > 6) {
    int32_t most = 0;
    for (int32_t j = 0; j < lines; ++j) most += ns[j] / 2;
    if (most > 12) return false;
  }
  constexpr int32_t kEmptyStart = 1 << 30, kEmptyEnd = kEmptyStart - 1;
  Four starts[3], ends[3];
  for (int32_t g = 0; g < 3; ++g) {
    starts[g] = Four{} + kEmptyStart;
    ends[g] = Four{} + kEmptyEnd;
  }
  int32_t *s = reinterpret_cast<int32_t *>(starts), *e = reinterpret_cast<int32_t *>(ends), count = 0;
  for (int32_t j = 0; j < lines; ++j)
    if (ns[j] >= 2)
      ForEachSpan(xs[j], ns[j], left, right, [&](int32_t a, int32_t b) {
        s[count] = a;
        e[count++] = b;
      });
  if (count == 0) {
    samples.runs = 0;
    return true;
  }
  int32_t lo = s[0] >> 2, hi = e[0] >> 2;
  for (int32_t k = 1; k < count; ++k) {
    lo = std::min(lo, s[k] >> 2);
    hi = std::max(hi, e[k] >> 2);
  }
  if (hi - lo >= kCountedColumns) return false;
  // The columns above the level as bits from column lo: a column's count is what each span covers
  // of its four positions, as the bytes take them (a position two spans share counts twice). Of
  // a span s..e (s at most e) a column holds its positions at or left of e and its positions at
  // or right of s, less the four: every position is one or the other, and those both are the
  // span's.
  uint64_t above = 0;
  auto columns = [&](auto groups) __attribute__((always_inline)) {
    constexpr int32_t kGroups = decltype(groups)::value;
    for (int32_t c = lo; c <= hi; ++c) {
      const Four beforeFirst = Four{} + (4 * c - 1), pastLast = Four{} + (4 * c + 4);
      int32_t n = -16 * kGroups;
      for (int32_t g = 0; g < kGroups; ++g) n += SumCut(ends[g] - beforeFirst, pastLast - starts[g]);
      above |= static_cast<uint64_t>(n > level) << (c - lo);
    }
  };
  if (count <= 4)
    columns(std::integral_constant<int32_t, 1>{});
  else if (count <= 8)
    columns(std::integral_constant<int32_t, 2>{});
  else
    columns(std::integral_constant<int32_t, 3>{});
  // The runs of those columns, left to right, as RowSamples::Gather takes them.
  int32_t found = 0;
  while (above != 0) {
    const int32_t from = std::countr_zero(above);
    const uint64_t rest = ~above & (~uint64_t{0} << from);
    const int32_t to = rest != 0 ? std::countr_zero(rest) : 64; // one past the run
    if (found == RowSamples::kMaxRuns) return false;
    samples.runFrom[found] = lo + from;
    samples.runTo[found++] = lo + to - 1;
    above = to < 64 ? above & (~uint64_t{0} << to) : 0;
  }
  samples.runs = found;
  return true;
}

// One chain of a monotone ring, its edges met in ascending order of their lines, each walked as
// an Edge (EdgeWalk, or ShortEdge within 2^16 quarter-lines).
template <typename Edge> struct Chain {
  const int32_t *points;
  int32_t edges, next, step, remaining; // next edge index, +1 or -1, edges left to load
  int32_t yLow, yHigh;
  Edge edge;
  bool active = false;

  // Loads the next edge that crosses a quarter-line of the window; false at the chain's end.
  void Load() {
    active = false;
    while (remaining > 0) {
      const int32_t i = next;
      next += step;
      if (next == edges) next = 0;
      if (next < 0) next = edges - 1;
      --remaining;
      int32_t xf, yf, xl, yl;
      if (QuarterEdge(points + 2 * static_cast<std::ptrdiff_t>(i),
                      points + 2 * static_cast<std::ptrdiff_t>(i) + 2, yLow, yHigh, xf, yf, xl,
                      yl)) {
        edge.Start(xf, yf, xl, yl);
        active = true;
        return;
      }
    }
  }
  // The chain's crossings of line q (at most three: the end of one edge, and the first line of
  // the next twice), appended at out; the edges move on to the next line.
  int32_t Cross(int32_t q, int32_t *out) {
    if (!active || edge.yf > q) return 0;
    int32_t n = 0;
    // On its first line an edge's crossing is its first end.
    if (edge.yf == q) out[n++] = edge.X();
    out[n++] = edge.X();
    if (edge.yl > q) {
      edge.Step();
      return n;
    }
    Load();
    if (active && edge.yf == q) {
      out[n++] = edge.X();
      out[n++] = edge.X();
      edge.Step();
    }
    return n;
  }
};

// Puts the crossings of a line of four chains (at most twelve) in order.
[[gnu::always_inline]] inline void SortManyCrossings(int32_t *x, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const int32_t v = x[i];
    int32_t j = i;
    for (; j > 0 && x[j - 1] > v; --j) x[j] = x[j - 1];
    x[j] = v;
  }
}

// The walk of a ring of kChains chains, each going up as it is walked (the two of a monotone
// ring, from its lowest vertex forward and back; or four): they give each quarter-line's few
// crossings directly, and no sorting but of those few.
// (Inlined where it is called, as the walk of a monotone ring always was: called, it takes longer.)
template <typename Edge, int32_t kChains>
[[gnu::always_inline]] inline int32_t FillChains(Scan &scan, Chain<Edge> (&chains)[kChains], int32_t base,
                                                 int32_t lastLine) {
  static_assert(kChains == 2 || kChains == 4);
  Chain<Edge> &up = chains[0], &down = chains[1];
  for (Chain<Edge> &chain : chains) chain.Load();
  // With two chains, the lines calmFrom..calmTo lie inside the current edge of each (none when
  // a chain has ended); the edges change only where the chains are crossed one by one.
  int32_t calmFrom = INT32_MAX, calmTo = INT32_MIN;
  auto settle = [&] {
    if constexpr (kChains == 2) {
      const bool both = up.active && down.active;
      calmFrom = both ? std::max(up.edge.yf, down.edge.yf) + 1 : INT32_MAX;
      calmTo = both ? std::min(up.edge.yl, down.edge.yl) - 1 : INT32_MIN;
    }
  };
  settle();
  auto allEnded = [&] {
    bool all = true;
    for (const Chain<Edge> &chain : chains) all = all && !chain.active;
    return all;
  };
  RowSamples &samples = scan.samples;
  // The row's quarter-lines while the spans of each join into one stretch: when all four do,
  // the columns they all cover whole (each line 4 samples at least, so 16 or more: full) are left
  // out of the counting and written as a run.
  struct RowSpans {
    int32_t s[6 * kChains], e[6 * kChains], count = 0, lines = 0;
    int32_t c0 = INT32_MIN, c1 = INT32_MAX; // the columns all the lines so far cover whole
    bool mixed = false;                     // a line whose spans leave a gap, or none
    // One line's spans, in order and joining (each starts at most one past the last's end).
    void Keep(const int32_t *ss, const int32_t *ee, int32_t k) {
      // The count in a local: a store into the spans could otherwise be taken to change it.
      const int32_t at = count;
      for (int32_t i = 0; i < k; ++i) {
        s[at + i] = ss[i];
        e[at + i] = ee[i];
      }
      count = at + k;
      ++lines;
      c0 = std::max(c0, (ss[0] + 3) >> 2);
      c1 = std::min(c1, ((ee[k - 1] + 1) >> 2) - 1);
    }
    // Takes the k spans already written at the end of the kept ones as the next line's (in
    // place: no copy to wait for the stores just made).
    void KeepWritten(int32_t k) {
      const int32_t at = count;
      count = at + k;
      ++lines;
      c0 = std::max(c0, (s[at] + 3) >> 2);
      c1 = std::min(c1, ((e[at + k - 1] + 1) >> 2) - 1);
    }
    // Without anti-aliasing, a row of four joining lines: the counts of the columns beside the
    // ones all four lines cover whole (of every column when there are none) are added up from the
    // spans (a position two spans share counts twice, as in the bytes), the whole columns being
    // full whatever they hold, and the runs above the threshold go straight to the device. False
    // (nothing changed) when too many columns are to be counted or the row has too many runs.
    bool CountRuns(RowSamples &samples, int32_t level) {
      const volatile int32_t *vs = s, *ve = e;
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (int32_t k = 0; k < count; ++k) {
        lo = std::min(lo, vs[k] >> 2);
        hi = std::max(hi, ve[k] >> 2);
      }
      // The counted columns: lo..leftEnd and rightStart..hi, the whole ones between them.
      const bool whole = c0 <= c1;
      const int32_t leftEnd = whole ? c0 - 1 : hi, rightStart = whole ? c1 + 1 : hi + 1;
      const int32_t leftCount = leftEnd - lo + 1, rightCount = hi - rightStart + 1;
      if (leftCount > kCountedColumns || rightCount > kCountedColumns) return false;
      // A column's count: what each span covers of its four positions.
      auto above = [&](int32_t c) {
        int32_t n = 0;
        for (int32_t k = 0; k < count; ++k)
          n += std::clamp(std::min(4 * c + 3, static_cast<int32_t>(ve[k])) -
                              std::max(4 * c, static_cast<int32_t>(vs[k])) + 1,
                          0, 4);
        return n > level;
      };
      RowSamples::Gathering runs;
      auto visit = [&](bool here, int32_t c) { return samples.Gather(runs, here, c); };
      for (int32_t c = lo; c <= leftEnd; ++c)
        if (!visit(above(c), c)) return false;
      if (whole && !visit(true, c0)) return false;
      for (int32_t c = rightStart; c <= hi; ++c)
        if (!visit(above(c), c)) return false;
      if (!visit(false, hi + 1)) return false;
      samples.runs = runs.found;
      count = 0;
      return true;
    }
    void Flush(RowSamples &samples) {
      for (int32_t k = 0; k < count; ++k) samples.AddSpan(s[k], e[k]);
      count = 0;
    }
    void Mix(RowSamples &samples) {
      if (!mixed) Flush(samples);
      mixed = true;
    }
    // Without anti-aliasing (threshold below 16) a row of four lines of one span each, with
    // columns all four cover whole, is a single run: left of the whole columns each span covers
    // at least as much of a column as of the one before it, right of them at most as much, so
    // the counts rise to the whole columns and fall after them. (A line of several spans may
    // count a position twice.) Without such columns the row is narrow and its few columns are
    // counted one by one. Either way the runs go straight to the device, without the bytes.
    int32_t threshold = -1; // none: the counts go through the bytes
    void Finish(RowSamples &samples) {
      if (threshold >= 0 && !mixed && lines == 4 && count == 4) {
        // The four spans, read once each and one by one (as below: the last were stored just now).
        const volatile int32_t *vs = s, *ve = e;
        const int32_t s0 = vs[0], s1 = vs[1], s2 = vs[2], s3 = vs[3];
        const int32_t e0 = ve[0], e1 = ve[1], e2 = ve[2], e3 = ve[3];
        auto in = [](int32_t c, int32_t a, int32_t b) __attribute__((always_inline)) {
          return std::clamp(std::min(4 * c + 3, b) - std::max(4 * c, a) + 1, 0, 4);
        };
        const int32_t level = threshold;
        auto above = [=](int32_t c) __attribute__((always_inline)) {
          return in(c, s0, e0) + in(c, s1, e1) + in(c, s2, e2) + in(c, s3, e3) > level;
        };
        if (c0 <= c1) {
          // Outward from the whole columns while the counts stay above.
          int32_t from = c0, to = c1;
          WidenWholeColumns(s0, s1, s2, s3, e0, e1, e2, e3, level, from, to);
          samples.runs = 1;
          samples.runFrom[0] = from;
          samples.runTo[0] = to;
          count = 0;
        } else {
          // No column is whole on every line (a thin slanted row): the few columns the spans
          // touch are counted one by one, each run above the threshold taken as the bytes
          // would give it.
          const int32_t lo = std::min({s0, s1, s2, s3}) >> 2;
          const int32_t hi = std::max({e0, e1, e2, e3}) >> 2;
          if (hi - lo < kCountedColumns) {
            RowSamples::Gathering runs;
            bool fits = true;
            for (int32_t c = lo; c <= hi + 1 && fits; ++c) fits = samples.Gather(runs, c <= hi && above(c), c);
            if (fits) {
              // A row with no pixel above the threshold writes nothing, as the bytes would not.
              samples.runs = runs.found;
              count = 0;
            }
          }
        }
      } else if (threshold >= 0 && !mixed && lines == 4 && count > 4 && CountRuns(samples, threshold)) {
        // Counted and written as runs.
      } else if (!mixed && lines == 4 && c0 <= c1) {
        // Nothing of the row is in the bytes yet: the few columns beside the whole ones are
        // counted straight into them. (The spans are read one by one: the last were stored just
        // now, and a wider load over them would wait for them to leave the store buffer.)
        const volatile int32_t *vs = s, *ve = e;
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t k = 0; k < count; ++k) {
          lo = std::min(lo, vs[k] >> 2);
          hi = std::max(hi, ve[k] >> 2);
        }
        auto samplesIn = [&](int32_t c) {
          int32_t n = 0;
          for (int32_t k = 0; k < count; ++k)
            n += std::clamp(std::min(4 * c + 3, static_cast<int32_t>(ve[k])) -
                                std::max(4 * c, static_cast<int32_t>(vs[k])) + 1,
                            0, 4);
          return static_cast<uint8_t>(n);
        };
        for (int32_t c = lo; c < c0; ++c) samples.coverage[c] = samplesIn(c);
        for (int32_t c = c1 + 1; c <= hi; ++c) samples.coverage[c] = samplesIn(c);
        samples.fullFrom = c0;
        samples.fullTo = c1;
        samples.low = lo;
        samples.high = hi;
        samples.settled = true;
        count = 0;
      }
      Flush(samples);
      lines = 0;
      mixed = false;
      c0 = INT32_MIN;
      c1 = INT32_MAX;
    }
  } row;
  const int32_t threshold = scan.raster.fill.antiAliasMask;
  if (!scan.mask && !scan.raster.output.antiAlias && !StripOf(scan.raster.output) &&
      threshold >= 0 && threshold < 16)
    row.threshold = threshold;
  // One line's crossings (sorted, n of them) into the row.
  auto addLine = [&](const int32_t *x, int32_t n) __attribute__((always_inline)) {
    if (n == 2) {
      // One pair: one span, or none when it lies outside the counted positions.
      samples.marked = true;
      const int32_t s0 = std::max(x[0], scan.left), e0 = std::min(x[1], scan.right);
      if (x[1] >= scan.left && s0 <= scan.right) {
        if (row.mixed)
          samples.AddSpan(s0, e0);
        else
          row.Keep(&s0, &e0, 1);
      } else {
        row.Mix(samples);
      }
    } else if (n > 2) {
      // The spans are written where the row keeps them (room for three after the lines before),
      // and taken there when they join.
      int32_t *s = row.s + row.count, *e = row.e + row.count, spans = 0;
      bool joined = true;
      ForEachSpan(x, n, scan.left, scan.right, [&](int32_t a, int32_t b) {
        joined = joined && (spans == 0 || a <= e[spans - 1] + 1);
        s[spans] = a;
        e[spans++] = b;
      });
      samples.marked = true;
      if (spans > 0 && joined && !row.mixed) {
        row.KeepWritten(spans);
      } else {
        row.Mix(samples);
        for (int32_t k = 0; k < spans; ++k) samples.AddSpan(s[k], e[k]);
      }
    }
  };
  // One line's crossings, sorted, at x (room for three a chain); the chains move on to the next
  // line.
  auto crossLine = [&](int32_t q, int32_t *x) __attribute__((always_inline)) {
    if constexpr (kChains > 2) {
      int32_t n = 0;
      for (Chain<Edge> &chain : chains) n += chain.Cross(q, x + n);
      SortManyCrossings(x, n);
      return n;
    }
    if (q >= calmFrom && q <= calmTo) {
      // Both chains inside an edge, the common case: two crossings.
      const int32_t a = up.edge.X(), b = down.edge.X();
      up.edge.Step();
      down.edge.Step();
      x[0] = std::min(a, b);
      x[1] = std::max(a, b);
      return 2;
    }
    int32_t n = up.Cross(q, x);
    n += down.Cross(q, x + n);
    settle();
    SortCrossings(x, n);
    return n;
  };
  // Line q's crossings into the row, the row written after its last line: 1 when the ring ends
  // there (both chains ended on it; all written), -1 after a report, else 0.
  auto lineDone = [&](int32_t q, const int32_t *x, int32_t n, bool ends) {
    addLine(x, n);
    if ((q & 3) == 3) {
      row.Finish(samples);
      if (!scan.WriteRow(q >> 2)) return -1;
    }
    // Past both chains' ends nothing more is crossed: the row counted so far is the last.
    if (ends) {
      row.Finish(samples);
      return scan.WriteRow(q >> 2) ? 1 : -1;
    }
    return 0;
  };
  // The single run of whole columns from..to of a row, without anti-aliasing; false after a report.
  auto writeRun = [&](int32_t rowY, int32_t from, int32_t to) {
    if (rowY < scan.rowMin || rowY > scan.rowMax || scan.runs.Write(from, rowY, to - from + 1, scan.err) == 0)
      return true;
    lower::Report(scan.err, "eevg_AntLine", 2, "Unable to complete line");
    lower::Report(scan.err, "eevg_AFiller", 3, "Unable to fill");
    return false;
  };
  // (Rows inside one edge of each chain are met only with two chains: with four, calmFrom stays
  // past every line.)
  const bool direct = row.threshold >= 0;
  int32_t x[3 * kChains];
  for (int32_t q = base; q <= lastLine; ++q) {
    if (direct && (q & 3) == 0 && q + 3 <= lastLine && q >= calmFrom && q + 3 <= calmTo) {
      // A whole row of four lines inside one edge of each chain, without anti-aliasing (the
      // common case): its spans are kept in registers and, when every line has one span within
      // the counted positions and some columns are whole on all four, the row is the single run
      // the row's bookkeeping below would find (see RowSpans::Finish). Otherwise its lines go
      // through that bookkeeping as they came.
      // (Scalars, not arrays: a wide load of values just stored one by one would wait for them.)
      int32_t lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3;
      auto cross = [&](int32_t &lo, int32_t &hi) __attribute__((always_inline)) {
        const int32_t a = up.edge.X(), b = down.edge.X();
        up.edge.Step();
        down.edge.Step();
        lo = std::min(a, b);
        hi = std::max(a, b);
      };
      cross(lo0, hi0);
      cross(lo1, hi1);
      cross(lo2, hi2);
      cross(lo3, hi3);
      const int32_t left = scan.left, right = scan.right;
      const int32_t s0 = std::max(lo0, left), s1 = std::max(lo1, left);
      const int32_t s2 = std::max(lo2, left), s3 = std::max(lo3, left);
      const int32_t e0 = std::min(hi0, right), e1 = std::min(hi1, right);
      const int32_t e2 = std::min(hi2, right), e3 = std::min(hi3, right);
      const bool within = (hi0 >= left) & (s0 <= right) & (hi1 >= left) & (s1 <= right) &
                          (hi2 >= left) & (s2 <= right) & (hi3 >= left) & (s3 <= right);
      const int32_t c0 = (std::max(std::max(s0, s1), std::max(s2, s3)) + 3) >> 2;
      const int32_t c1 = ((std::min(std::min(e0, e1), std::min(e2, e3)) + 1) >> 2) - 1;
      if (within && c0 <= c1) {
        const int32_t level = row.threshold;
        int32_t from = c0, to = c1;
        WidenWholeColumns(s0, s1, s2, s3, e0, e1, e2, e3, level, from, to);
        if (!writeRun(q >> 2, from, to)) return -1;
      } else {
        const int32_t pairs[8] = {lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3};
        for (int32_t j = 0; j < 4; ++j) addLine(pairs + 2 * j, 2);
        row.Finish(samples);
        if (!scan.WriteRow(q >> 2)) return -1;
      }
      q += 3;
      continue;
    }
    if (direct && (q & 3) == 0) {
      // A row of four lines with a vertex of a chain on some of them (most rows of a ring of
      // short edges): the lines' crossings are taken first; when each line's spans join into one
      // stretch and the row is the single run RowSpans::Finish would find, it is written here.
      // A row of few columns otherwise (the first and last rows of a ring, the narrow ends of
      // its caps, the row where the ring ends, the last row when the ring ends within it) is
      // counted column by column and its runs written here as well. Otherwise the lines go
      // through the row's bookkeeping as they came.
      const int32_t lines = std::min(4, lastLine - q + 1);
      int32_t xs[4][3 * kChains], ns[4], taken = 0;
      bool ended = false;
      if (lines == 4) {
        // All four lines are crossed, without a look at the chains' ends in between: a line past
        // both ends has no crossing, and counts as none of the lines that follow.
        for (int32_t j = 0; j < 4; ++j) ns[j] = crossLine(q + j, xs[j]);
        taken = 4;
        ended = allEnded();
      } else {
        while (taken < lines && !ended) {
          ns[taken] = crossLine(q + taken, xs[taken]);
          ++taken;
          ended = allEnded();
        }
      }
      int32_t from = 0, to = 0;
      if (!ended && lines == 4 && SingleRun(xs, ns, scan.left, scan.right, row.threshold, from, to)) {
        if (!writeRun(q >> 2, from, to)) return -1;
      } else if (CountedRuns(xs, ns, taken, scan.left, scan.right, row.threshold, samples)) {
        samples.marked = true;
        if (!scan.WriteRow(q >> 2)) return -1;
        // Past both chains' ends nothing more is crossed: this row was the last.
        if (ended) return 0;
      } else {
        for (int32_t j = 0; j < taken; ++j)
          if (const int32_t done = lineDone(q + j, xs[j], ns[j], ended && j == taken - 1); done != 0)
            return done > 0 ? 0 : -1;
      }
      q += 3;
      continue;
    }
    const int32_t n = crossLine(q, x);
    if (const int32_t done = lineDone(q, x, n, allEnded()); done != 0) return done > 0 ? 0 : -1;
  }
  row.Finish(samples);
  return scan.WriteRow(lastLine >> 2) ? 0 : -1;
}

// The walk of a monotone ring.
template <typename Edge>
int32_t FillMonotone(Scan &scan, const int32_t *points, const MonotoneRing &ring, int32_t base,
                     int32_t top, int32_t lastLine) {
  Chain<Edge> chains[2] = {{points, ring.edges, ring.lowest, 1, ring.upCount, base, top, Edge{}},
                           {points, ring.edges, (ring.lowest + ring.edges - 1) % ring.edges, -1,
                            ring.downCount, base, top, Edge{}}};
  return FillChains(scan, chains, base, lastLine);
}

// The widest ring, in columns, that the general walk leaves to its four chains.
constexpr int64_t kFourChainColumns = 128;

// A closed ring whose quarter-line ordinates go up and down twice (a pie slice of more than half
// a turn whose centre is a turn of them), as its four chains: each stretch of edges going one
// way (with the edges along a line after it), a stretch going up walked forward from its first
// edge, one going down backward from its last.
struct FourChains {
  int32_t edges = 0;
  int32_t next[4] = {}, step[4] = {}, count[4] = {};
};
bool SplitFourChains(const int32_t *points, int32_t count, FourChains &ring) {
  if (count < 3 || points[0] != points[2 * count - 2] || points[1] != points[2 * count - 1])
    return false;
  const int32_t m = count - 1; // edges; edge i joins point i to point i + 1
  auto way = [&](int32_t i) {
    const int32_t y0 = points[2 * i + 1] >> 1, y1 = points[2 * i + 3] >> 1;
    return (y1 > y0) - (y1 < y0);
  };
  // The stretches start at an edge going another way than the last edge going any way before it.
  int32_t last = 0;
  for (int32_t i = m - 1; i >= 0 && last == 0; --i) last = way(i);
  int32_t start = -1;
  for (int32_t i = 0; i < m && start < 0; ++i) {
    const int32_t w = way(i);
    if (w != 0 && w != last) start = i;
    if (w != 0) last = w;
  }
  if (start < 0) return false;
  int32_t stretches = 0, current = 0;
  for (int32_t k = 0; k < m; ++k) {
    const int32_t i = (start + k) % m, w = way(i);
    if (w != 0 && w != current) {
      if (stretches == 4) return false;
      ring.next[stretches] = i;
      ring.step[stretches] = w;
      ring.count[stretches++] = 0;
      current = w;
    }
    ++ring.count[stretches - 1];
  }
  if (stretches != 4) return false;
  for (int32_t c = 0; c < 4; ++c)
    if (ring.step[c] < 0) ring.next[c] = (ring.next[c] + ring.count[c] - 1) % m;
  ring.edges = m;
  return true;
}

// The walk of a ring of four chains of short edges (kept apart from the monotone walk, which is
// inlined where it is called).
[[gnu::noinline]] int32_t FillFourChains(Scan &scan, const int32_t *points, const FourChains &ring, int32_t base,
                                         int32_t top, int32_t lastLine) {
  Chain<ShortEdge> chains[4];
  for (int32_t c = 0; c < 4; ++c)
    chains[c] = {points, ring.edges, ring.next[c], ring.step[c], ring.count[c], base, top, ShortEdge{}};
  return FillChains(scan, chains, base, lastLine);
}

} // namespace

int32_t eevg_GetMoreRoom(Eevg_CrossingArray *array, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const int64_t capacity = static_cast<int64_t>(array->capacity) + kCrossingGrowth;
  int32_t *x = capacity > INT32_MAX ? nullptr
                                    : static_cast<int32_t *>(emsc_HeapMalloc(
                                          static_cast<std::size_t>(capacity) * sizeof(int32_t)));
  if (!x) {
    lower::Report(err, "eevg_GetMoreRoom", 1, "Out of Memory");
    return 0;
  }
  if (array->count > 0) std::memcpy(x, array->x, sizeof(int32_t) * array->count);
  if (array->owned) emsc_HeapFree(array->x);
  array->x = x;
  array->capacity = static_cast<int32_t>(capacity);
  array->owned = 1;
  return 1;
}

int32_t eevg_AntLine(const Eevg_Raster &raster, uint8_t *coverage, int32_t first, int32_t last,
                     int32_t y, const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  lower::Clear(err);
  return WriteCoverage(raster, coverage, first, last, kNoColumn, kNoColumn - 1, y, colour, err);
}

namespace {

// The box of the rings' points, in the points' units.
FillWindow PointBox(int32_t ringCount, const int32_t *starts, const int32_t *points) {
  FillWindow box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t i = 0; i < starts[ringCount]; ++i) {
    box.xMin = std::min(box.xMin, points[2 * i]);
    box.xMax = std::max(box.xMax, points[2 * i]);
    box.yMin = std::min(box.yMin, points[2 * i + 1]);
    box.yMax = std::max(box.yMax, points[2 * i + 1]);
  }
  return box;
}

int32_t FillWithin(const Eevg_Raster &raster, const FillWindow &window, int32_t ringCount,
                   const int32_t *starts, const int32_t *points, const Eevg_DeviceColor &colour,
                   int32_t yMin, int32_t yMax, int32_t xMin, int32_t xMax, bool monotoneWalk,
                   CoverageMask *mask, Eerr_ErrorReport **err, const MonotoneRing *split = nullptr) {
  static const char *reporter = "eevg_AFiller";
  lower::Clear(err);
  if (!ScanLineBuffer(raster.fill, raster.view.deviceWidth, err)) return -1;
  const int32_t shift = raster.view.subPixelShift;
  // Nothing to do for rings wholly outside the window: a ring lying within the last column or
  // row, beyond its first sub-pixel, still covers samples of it.
  if (ringCount < 1 || yMin >> shift > window.yMax || yMax < window.yMin << shift ||
      xMin >> shift > window.xMax || xMax < window.xMin << shift)
    return 0;

  const int32_t first = std::max(xMin >> 3, window.xMin);
  const int32_t last = static_cast<int32_t>(
      std::min<int64_t>((static_cast<int64_t>(xMax) + 7) >> 3, window.xMax));
  if (first > last) return 0;

  // Edges are clipped to the quarter-lines the window reaches (from the last one of the row
  // below it, where an edge cut there counts twice, up to the first one of the row above it);
  // only those of them that the box covers are walked, so a vertex far outside the window costs
  // nothing.
  const int32_t yLow = 4 * window.yMin - 1;
  const int32_t yHigh = 4 * window.yMax + 4;
  const int32_t base = std::max(4 * (yMin >> 3), yLow);
  const int32_t top = std::min(yMax >> 1, yHigh);
  const int32_t lastLine = std::min(yMax >> 1, yHigh - 1);
  if (top < base) return 0;

  Scratch scratch;
  if (!ReserveScratch(raster.fill, raster.view.deviceWidth, 0, scratch)) {
    lower::Report(err, reporter, 1, "Out of memory for ScanLines");
    return -1;
  }
  // Samples are counted only inside the window and the box's columns.
  Scan scan{raster, colour, err, RowSamples{scratch.coverage, scratch.delta}, 4 * first,
            4 * last + 3, window.yMin, window.yMax, mask, RunWriter(raster, colour)};
  // The split of the one ring, when the caller has found it already.
  MonotoneRing ring;
  if (split) ring = *split;
  if (monotoneWalk && ringCount == 1 &&
      (split ? split->edges > 0
             : SplitMonotone(points + 2 * static_cast<std::ptrdiff_t>(starts[0]), starts[1] - starts[0],
                             ring))) {
    const int32_t *ringPoints = points + 2 * static_cast<std::ptrdiff_t>(starts[0]);
    if (static_cast<int64_t>(top) - base < kShortEdgeLines)
      return FillMonotone<ShortEdge>(scan, ringPoints, ring, base, top, lastLine);
    return FillMonotone<EdgeWalk>(scan, ringPoints, ring, base, top, lastLine);
  }
  // Without anti-aliasing, a narrow ring of four chains of short edges (a pie slice whose centre
  // is a turn) is walked by its chains as well. (A wider one crossing itself leaves many rows of
  // spans apart, which the general walk counts with less work.)
  const int32_t threshold = raster.fill.antiAliasMask;
  FourChains four;
  if (monotoneWalk && ringCount == 1 && !mask && !raster.output.antiAlias && !StripOf(raster.output) &&
      threshold >= 0 && threshold < 16 && static_cast<int64_t>(top) - base < kShortEdgeLines &&
      static_cast<int64_t>(xMax) - xMin < 8 * kFourChainColumns &&
      SplitFourChains(points + 2 * static_cast<std::ptrdiff_t>(starts[0]), starts[1] - starts[0], four)) {
    return FillFourChains(scan, points + 2 * static_cast<std::ptrdiff_t>(starts[0]), four, base, top, lastLine);
  }
  // An edge reaches over top - base lines at most.
  if (static_cast<int64_t>(top) - base < kShortEdgeLines)
    return FillActiveEdges<ShortEdge>(raster, scan, ringCount, starts, points, base, top, lastLine);
  return FillActiveEdges<ActiveEdge>(raster, scan, ringCount, starts, points, base, top, lastLine);
}

} // namespace

uint8_t *ScanLineBuffer(Eevg_FillScratch &fill, int32_t deviceWidth, Eerr_ErrorReport **err) {
  if (!fill.scanLineBuffer) {
    fill.scanLineBuffer = static_cast<uint8_t *>(
        emsc_HeapMalloc(static_cast<std::size_t>(std::max(deviceWidth, 1))));
    if (!fill.scanLineBuffer)
      lower::Report(err, "eevg_DrawingGetScanLineBuf", 9, "Error allocating drawing scan line buffer");
  }
  return fill.scanLineBuffer;
}

int32_t AFillerWith(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                    const int32_t *points, const Eevg_DeviceColor &colour, int32_t yMin,
                    int32_t yMax, int32_t xMin, int32_t xMax, bool monotoneWalk,
                    Eerr_ErrorReport **err) {
  const FillWindow window{raster.view.clipXMin, raster.view.clipYMin, raster.view.clipXMax,
                          raster.view.clipYMax};
  return FillWithin(raster, window, ringCount, starts, points, colour, yMin, yMax, xMin, xMax,
                    monotoneWalk, nullptr, err);
}

int32_t FillCoverage(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                     const int32_t *points, CoverageMask &mask, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (ringCount < 1 || starts[ringCount] < 1) return 0;
  if (mask.width < 1 || mask.height < 1 || mask.width > std::max(raster.view.deviceWidth, 1)) {
    lower::Report(err, "eevg_AFiller", 4, "Invalid coverage mask");
    return -1;
  }
  const auto [xMin, yMin, xMax, yMax] = PointBox(ringCount, starts, points);
  static constexpr Eevg_DeviceColor kNone{0, 0, 0, 0, 0}; // the mask takes no colour
  const FillWindow window{0, 0, mask.width - 1, mask.height - 1};
  return FillWithin(raster, window, ringCount, starts, points, kNone, yMin, yMax, xMin, xMax,
                    true, &mask, err);
}

bool FillsAsMonotone(const int32_t *points, int32_t count) {
  MonotoneRing ring;
  return SplitMonotone(points, count, ring);
}

int32_t eevg_AFiller(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                     const int32_t *points, const Eevg_DeviceColor &colour, int32_t yMin,
                     int32_t yMax, int32_t xMin, int32_t xMax, Eerr_ErrorReport **err) {
  return AFillerWith(raster, ringCount, starts, points, colour, yMin, yMax, xMin, xMax, true,
                     err);
}

WindowPart RingsAgainstWindow(const Eevg_View &view, int32_t ringCount, const int32_t *starts,
                              const int32_t *points) {
  // The samples the filler reads for the window lie in its pixels and half a pixel below them;
  // points move by less than a sample when the filler takes them. No edge within this box: every
  // sample lies on the side of the box's centre.
  constexpr int64_t kMargin = 16;
  const int64_t box[4] = {int64_t{view.subClipXMin} - kMargin, int64_t{view.subClipYMin} - kMargin,
                          int64_t{view.subClipXMax} + 8 + kMargin, int64_t{view.subClipYMax} + 8 + kMargin};
  auto meets = [&](const int32_t *a, const int32_t *b) {
    if (std::max(a[0], b[0]) < box[0] || std::min(a[0], b[0]) > box[2] ||
        std::max(a[1], b[1]) < box[1] || std::min(a[1], b[1]) > box[3])
      return false;
    // The box's corners on both sides of the edge's line (or on it): the edge meets the box.
    const int64_t dx = int64_t{b[0]} - a[0], dy = int64_t{b[1]} - a[1];
    int32_t below = 0, above = 0;
    for (const int64_t x : {box[0], box[2]}) {
      for (const int64_t y : {box[1], box[3]}) {
        const __int128 side = static_cast<__int128>(dx) * (y - a[1]) - static_cast<__int128>(dy) * (x - a[0]);
        below += side <= 0;
        above += side >= 0;
      }
    }
    return below > 0 && above > 0;
  };
  // The centre in doubled units, off every doubled point's row: crossings of the ray to its
  // right, counted with the filler's even-odd rule.
  const int64_t cx = box[0] + box[2] + 1, cy = box[1] + box[3] + 1;
  int32_t crossings = 0;
  for (int32_t r = 0; r < ringCount; ++r) {
    const int32_t first = starts[r], end = starts[r + 1];
    if (end - first < 2) continue;
    const int32_t *p0 = points + 2 * static_cast<std::ptrdiff_t>(first);
    const int32_t *pn = points + 2 * static_cast<std::ptrdiff_t>(end - 1);
    if (p0[0] != pn[0] || p0[1] != pn[1]) return WindowPart::kPartly;
    for (int32_t i = first; i + 1 < end; ++i) {
      const int32_t *a = points + 2 * static_cast<std::ptrdiff_t>(i), *b = a + 2;
      if (meets(a, b)) return WindowPart::kPartly;
      const int64_t ay = 2 * int64_t{a[1]}, by = 2 * int64_t{b[1]};
      if ((ay > cy) == (by > cy)) continue;
      const int64_t ax = 2 * int64_t{a[0]}, bx = 2 * int64_t{b[0]};
      const __int128 side = static_cast<__int128>(ax - cx) * (by - ay) + static_cast<__int128>(cy - ay) * (bx - ax);
      crossings += (by > ay) == (side > 0);
    }
  }
  return crossings % 2 ? WindowPart::kHolds : WindowPart::kOutside;
}

int32_t eevg_LOFiller(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                      const int32_t *points, const Eevg_DeviceColor &colour,
                      Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (ringCount < 1 || starts[ringCount] < 1) return 0;
  if (raster.fill.windowFills != kWindowFillsOff) {
    // The window filled once holds the line's colour at every pixel a fill can write: a fill
    // holding it all again would only blend it once more.
    const WindowPart part = RingsAgainstWindow(raster.view, ringCount, starts, points);
    if (part == WindowPart::kOutside) return 0;
    if (part == WindowPart::kHolds) {
      if (raster.fill.windowFills == kWindowFilled) return 0;
      raster.fill.windowFills = kWindowFilled;
    }
  }
  // A single ring (a piece of a wide line, an oval) is split into its chains as its box is
  // found, in one walk; ring.edges stays 0 when it is not monotone.
  MonotoneRing ring;
  FillWindow box;
  const bool single = ringCount == 1 && starts[0] == 0;
  if (!single || !SplitMonotone(points, starts[1], ring, &box)) box = PointBox(ringCount, starts, points);
  const auto [xMin, yMin, xMax, yMax] = box;

  if (Eevg_HtfControl *strip = StripOf(raster.output)) {
    eevg_HtfColor(strip, colour);
  } else {
    Eevg_GrIOInfo *io = raster.output.grIOInfo;
    int32_t done = 0;
    if (Eevg_FillPattern *pattern = raster.output.fillPattern) {
      Eevg_Color *own = pattern->color;
      if (raster.output.overrideActive) pattern->color = &raster.output.overrideColour;
      const bool opaque = !pattern->color || eevg_TestOpaque(pattern->color->opacity);
      done = Ask(io->putPatternPolygon, io, pattern, ringCount, starts, points, err);
      if (!done && !opaque)
        done = Ask(io->putPolygonOpacity, io, pattern, ringCount, starts, points, err);
      if (!done && pattern->usePattern != 1 && (opaque || raster.output.opaqueFallback))
        done = Ask(io->putPolygon, io, pattern, ringCount, starts, points, err);
      pattern->color = own;
    } else {
      Eevg_Color c = raster.output.overrideActive
                         ? raster.output.overrideColour
                         : Eevg_Color{colour.index, colour.red, colour.green, colour.blue, colour.opacity};
      Eevg_FillPattern solid{};
      solid.color = &c;
      if (eevg_TestOpaque(c.opacity)) {
        done = Ask(io->putPolygon, io, &solid, ringCount, starts, points, err);
      } else {
        done = Ask(io->putPolygonOpacity, io, &solid, ringCount, starts, points, err);
        if (!done && raster.output.opaqueFallback)
          done = Ask(io->putPolygon, io, &solid, ringCount, starts, points, err);
      }
    }
    if (done < 0) {
      lower::Report(err, "eevg_LOFiller", 2, "Error in device polygon function");
      return -1;
    }
    if (done) return 0;
  }

  // As eevg_AFiller does, with the split found above.
  const FillWindow window{raster.view.clipXMin, raster.view.clipYMin, raster.view.clipXMax,
                          raster.view.clipYMax};
  if (FillWithin(raster, window, ringCount, starts, points, colour, yMin, yMax, xMin, xMax, true,
                 nullptr, err, single ? &ring : nullptr) != 0) {
    lower::Report(err, "eevg_LOFiller", 1, "Unable to complete fill");
    return -1;
  }
  return 0;
}

} // namespace taviron::graphics

extern "C" {

int32_t eevg_AFillerClip(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1, int32_t, int32_t yMin,
                         int32_t, int32_t yMax) try {
  if (!x0 || !y0 || !x1 || !y1) return 0;
  auto code = [&](int32_t y) { return (y < yMin ? 4 : 0) | (y > yMax ? 8 : 0); };
  for (int pass = 0; pass < 4; ++pass) {
    int32_t c0 = code(*y0);
    const int32_t c1 = code(*y1);
    if (c0 & c1) return 0;
    if (c0 == 0 && c1 == 0) return 1;
    if (c0 == 0) {
      std::swap(*x0, *x1);
      std::swap(*y0, *y1);
      c0 = c1;
    }
    const int32_t edge = (c0 & 8) ? yMax : yMin;
    // The product of a y and an x distance needs more than 64 bits at the extremes.
    const __int128 moved = static_cast<__int128>(static_cast<int64_t>(edge) - *y0) *
                           (static_cast<int64_t>(*x1) - *x0) /
                           (static_cast<int64_t>(*y1) - *y0);
    *x0 = static_cast<int32_t>(*x0 + moved);
    *y0 = edge;
  }
  return 0;
} TAVIRON_GUARD_QUIET(0)

int eevg_compare(const void *a, const void *b) try {
  if (!a || !b) return 0;
  const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
