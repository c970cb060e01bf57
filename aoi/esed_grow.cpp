// Seed region growing: the breadth-first walk from the seed, its criteria and limits, the area of
// interest read through a cache of small masks, and the raster, polygon and annotation forms of
// the region.
#include "esed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/stat.h>

#include "eant_coord.h"
#include "eant_info.h"
#include "eant_init.h"
#include "eant_layer.h"
#include "eant_style.h"
#include "eant_vertex.h"
#include "edlm.h"
#include "eevg.h"
#include "efio.h"
#include "ehfa.h"
#include "eimg_flush.h"
#include "emsc.h"
#include "erga.h"
#include "ertv_internal.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr const char *kGrow = "esed_RegionGrowRasterLayerWithOptionsPtr";

using Bands = taviron::aoi::LayerTiles<EGDA_TYPE_F64>;

// Offsets of the neighbours, in the order they are examined.
constexpr int32_t kFour[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
constexpr int32_t kEight[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Moves the means by an accepted pixel's values. A value equal to its mean leaves the mean as it
// is (adding the zero quotient changes nothing but the sign of a zero mean, which no later
// difference or square sees), so the division is skipped there: it is the walk's longest chain.
// The count stops at the largest 32-bit count (a region of more pixels weighs each further one
// as that count's last).
inline void UpdateMeans(Esed_DistanceStats &stats, const double *values) {
  stats.count += stats.count < std::numeric_limits<int32_t>::max();
  for (int32_t i = 0; i < stats.bandCount; ++i)
    if (const double d = values[i] - stats.means[i]; d != 0) stats.means[i] += d / stats.count;
}

// Copies n bytes of a region, the values beyond ESED_LEFT_OUT (the walk's own marks) written as
// ESED_UNTESTED, sixteen at a time.
void RegionBytes(uint8_t *to, const uint8_t *from, size_t n) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes v;
    std::memcpy(&v, from + i, 16);
    v &= reinterpret_cast<Bytes>(v <= ESED_LEFT_OUT);
    std::memcpy(to + i, &v, 16);
  }
  for (; i < n; ++i) to[i] = from[i] <= ESED_LEFT_OUT ? from[i] : ESED_UNTESTED;
}

// The findings of n bytes by their values: sixteen at a time where the values that pass are one
// range, all of one finding but for one value (a rule's usual shape), else one by one.
void Findings(const uint8_t byValue[256], const uint8_t *values, uint8_t *to, int32_t n) {
  int32_t low = 0, high = 255;
  const uint8_t fails = byValue[0] == byValue[255] ? byValue[0] : 0;
  while (low < 256 && byValue[low] == fails) ++low;
  while (high >= low && byValue[high] == fails) --high;
  int32_t x = 0;
  if (fails != 0 && low <= high) {
    // The finding of most of the range, and the one value of the other finding (if any).
    const uint8_t most = low == high || byValue[low] == byValue[low + 1] ? byValue[low] : byValue[high];
    int32_t other = -1, others = 0;
    for (int32_t v = low; v <= high; ++v)
      if (byValue[v] == fails) others = 2;
      else if (byValue[v] != most) other = v, ++others;
    if (others <= 1) {
      using Bytes = uint8_t __attribute__((vector_size(16)));
      const uint8_t span = uint8_t(high - low), one = uint8_t(other < 0 ? 0 : other);
      const uint8_t toMost = uint8_t(fails ^ most), toOther = uint8_t(other < 0 ? 0 : most ^ byValue[other]);
      for (; x + 16 <= n; x += 16) {
        Bytes v;
        std::memcpy(&v, values + x, 16);
        const Bytes in = reinterpret_cast<Bytes>(Bytes(v - uint8_t(low)) <= span);
        Bytes found = fails ^ (in & toMost);
        found ^= in & reinterpret_cast<Bytes>(v == one) & toOther;
        std::memcpy(to + x, &found, 16);
      }
    }
  }
  for (; x < n; ++x) to[x] = byValue[values[x]];
}

bool AllZero(const double *values, int32_t count) {
  return std::all_of(values, values + count, [](double v) { return v == 0; });
}

// Whether the values lie within the threshold of the means (pixels of value 0 in every band do
// not, under an AOI); the means are left alone. A distance that is no number (a NaN value, mean
// or threshold) is not within it.
inline bool WithinThreshold(const double *values, const Esed_DistanceStats &stats) {
  if (stats.aoi && AllZero(values, stats.bandCount)) return false;
  double sum = 0;
  for (int32_t i = 0; i < stats.bandCount; ++i) {
    sum += (stats.means[i] - values[i]) * (stats.means[i] - values[i]);
    if (!(sum <= stats.threshold)) return false;
  }
  return true;
}

// The criterion test of a neighbour's values (criterion 1 without moving the mean), with what it
// reads held apart from the run's members.
struct Check {
  int32_t criterion;
  bool aoi;
  int32_t bands;
  double seed, threshold;
  const double *low, *high;
  const Esed_DistanceStats *distance;
  bool operator()(const double *values) const {
    switch (criterion) {
    case ESED_EQUAL_TO_SEED: return values[0] == seed;
    case ESED_SPECTRAL_DISTANCE: return WithinThreshold(values, *distance);
    case ESED_BAND_RANGE:
      if (aoi && AllZero(values, bands)) return false;
      for (int32_t i = 0; i < bands; ++i)
        if (!(values[i] >= low[i] && values[i] <= high[i])) return false; // NaN lies in no range
      return true;
    case ESED_BELOW_THRESHOLD: return values[0] <= threshold;
    case ESED_ABOVE_THRESHOLD: return values[0] >= threshold;
    default: return false;
    }
  }
};

// The area of interest, rendered in 64 x 64 windows on the first input layer as pixels ask.
class AoiMasks {
public:
  AoiMasks(Eaoi_AreaOfInterest *aoi, Eimg_Layer *layer) : aoi_(aoi), layer_(layer) {}
  // Whether the pixel lies inside; a window that cannot be rendered counts as outside.
  bool Inside(int32_t x, int32_t y) {
    // Neighbours mostly fall in the window of the pixel before.
    if (last_ < used_ && Holds(entries_[size_t(last_)], x, y)) return Byte(entries_[size_t(last_)], x, y);
    for (int32_t i = 0; i < used_; ++i)
      if (Holds(entries_[size_t(i)], x, y)) return Byte(entries_[size_t(last_ = i)], x, y);
    const int32_t i = used_ < kEntries ? used_++ : 0;
    if (entries_.size() <= size_t(i)) entries_.resize(size_t(i) + 1);
    Entry &e = entries_[size_t(i)];
    e.ready = false;
    // Centred on the pixel, kept within the layer's first row and column.
    e.x = std::max(x - kSize / 2, 0);
    e.y = std::max(y - kSize / 2, 0);
    lower::CalleeReport ignored;
    if (!e.mask) e.mask.reset(egda_BaseDataCreate(kSize, kSize, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &ignored));
    if (!e.mask || erga_MaskSetToFalse(e.mask.get(), &ignored) != 0) return false;
    if (eimg_LayerChangeOptions(layer_, &ignored, EIMG_OPTION_AOI, aoi_, 0) != 0) return false;
    const int32_t rendered = eaoi_LayerAoiRender(layer_, e.x, e.y, kSize, kSize, e.mask.get(), &ignored);
    ignored.Drop();
    eimg_LayerChangeOptions(layer_, &ignored, EIMG_OPTION_AOI, nullptr, 0);
    if (rendered != 0) return false;
    e.ready = true;
    last_ = i;
    return Byte(e, x, y);
  }

private:
  static constexpr int32_t kSize = 64, kEntries = 256;
  struct Entry {
    lower::MatrixPtr mask;
    int32_t x = 0, y = 0;
    bool ready = false;
  };
  static bool Holds(const Entry &e, int32_t x, int32_t y) {
    return e.ready && x >= e.x && y >= e.y && x < e.x + kSize && y < e.y + kSize;
  }
  static bool Byte(const Entry &e, int32_t x, int32_t y) {
    return e.mask->origin[static_cast<std::ptrdiff_t>(y - e.y) * e.mask->pitch + (x - e.x)] != 0;
  }
  Eaoi_AreaOfInterest *aoi_;
  Eimg_Layer *layer_;
  std::vector<Entry> entries_;
  int32_t used_ = 0, last_ = 0;
};

// A layer of an input image file held open while its layers are listed and opened, so that these
// share one open of the file (each open checks the file's database anew); null for any other
// input. When the open fails, its report is left in `failed` and the listing and the opening go
// as they would alone: a failure they meet as well is theirs to report, and only one they do not
// meet (a passing one, such as memory running out) is reported from the hold.
lower::LayerPtr HoldInput(const char *input, Eint_InitToolkitData *toolkit, lower::CalleeReport &failed) {
  lower::CalleeReport ignored;
  if (!input || ehfa_IsHFAFile(input, &ignored) != 1) return nullptr;
  return lower::LayerPtr(eimg_LayerOpen(input, toolkit, &failed, 0));
}

// True when the two names ("file" or "file(:node)") name one existing file, however spelt.
bool SameFile(const char *a, const char *b) {
  struct stat sa, sb;
  const auto fileOf = [](const char *name) {
    char *file = nullptr;
    lower::CalleeReport ignored;
    if (eimg_LayerNameParse(name, &file, nullptr, &ignored) != 0) file = nullptr;
    return lower::HeapPtr<char>(file);
  };
  const lower::HeapPtr<char> fileA = fileOf(a), fileB = fileOf(b);
  return fileA && fileB && ::stat(fileA.get(), &sa) == 0 && ::stat(fileB.get(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One run of the growing.
class Grower {
public:
  Grower(Eimg_LayerStack &stack, const Esed_Options &options, int32_t width, int32_t height)
      : stack_(stack), o_(options), w_(width), h_(height) {}

  // Whether the run can start from the seed; false after a report. Asked before the output layer
  // is made, so that a refused run leaves no layer in place of one the caller had.
  bool Accepts(const int32_t seed[2], Eerr_ErrorReport **err) {
    // A criterion the rule does not know would pass no neighbour: the seed alone, as if grown.
    if (o_.criterion < ESED_EQUAL_TO_SEED || o_.criterion > ESED_ABOVE_THRESHOLD) {
      lower::Report(err, kGrow, 13, "Invalid criterion %d", o_.criterion);
      return false;
    }
    if (!Bands_(err)) return false;
    const int32_t sx = seed[0], sy = seed[1];
    if (sx < 0 || sy < 0 || sx >= w_ || sy >= h_) {
      lower::Report(err, kGrow, 12, "Seed (%d, %d) outside the image of %d x %d pixels", sx, sy, w_, h_);
      return false;
    }
    if (o_.aoi) {
      masks_.emplace_back(o_.aoi, stack_.layers[0]);
      if (!masks_.back().Inside(sx, sy)) {
        lower::Report(err, kGrow, 9, "Seed outside AOI");
        return false;
      }
    }
    // What the run reads of the image before it grows: a failure here leaves a region file the
    // caller had as it was.
    lower::CalleeReport inner;
    Eprj_MapInfo *m = nullptr;
    Eprj_ProParameters *p = nullptr;
    _exfr_XForm *t = nullptr;
    if (eimg_LayerMapInformationRead(stack_.layers[0], &m, &p, &t, &inner) != 0) {
      lower::ReportChained(err, inner, kGrow, 4, "Error reported from eimg_LayerMapInformationRead");
      return false;
    }
    map_.reset(m), parameters_.reset(p), transform_.reset(t);
    return SeedStatistics(sx, sy, err);
  }

  // Grows the region of an accepted seed into the output: 1 on a normal end, 0 when interrupted,
  // -1 after a report.
  int32_t Run(Eimg_Layer &output, const int32_t seed[2], Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
              void *data, Eerr_ErrorReport **err) {
    output_ = &output;
    lower::CalleeReport inner;
    const int32_t sx = seed[0], sy = seed[1];
    int32_t walked = -1;
    // A rule that does not move with the order of the visits (no running mean, all or nothing
    // or area limit) grows the connected pixels that pass it, whatever the order.
    const bool runningMean = o_.criterion == ESED_SPECTRAL_DISTANCE && o_.updateMean;
    const bool fixed = !o_.areaLimit && !o_.allOrNothing && !runningMean;
    // The running mean is first tried as the fixed rule of its start (see Fill): not where an
    // interruption would leave the fill's part of the region in place of the walk's, nor under
    // an area of interest, whose masks are made as the pixels ask.
    const bool tryFixed = runningMean && !o_.areaLimit && !o_.allOrNothing && !o_.aoi && !interrupt;
    // A region held to a small area reads only the tiles it reaches.
    const bool small = o_.areaLimit && int64_t(*o_.areaLimit) * 16 < int64_t(w_) * h_;
    if (!small && Held(err)) {
      const bool eight = o_.neighbourhood != 0;
      const bool oneMean = runningMean && table_.size() == 1;
      if (fixed || tryFixed) {
        if (!bytes_.empty())
          walked = eight ? Fill<true, uint8_t>(sx, sy, tryFixed, meter, interrupt, data, err)
                         : Fill<false, uint8_t>(sx, sy, tryFixed, meter, interrupt, data, err);
        else
          walked = eight ? Fill<true, double>(sx, sy, tryFixed, meter, interrupt, data, err)
                         : Fill<false, double>(sx, sy, tryFixed, meter, interrupt, data, err);
      }
      // Where the mean would have moved, the walk starts afresh.
      if (walked == 2) Untested();
      const bool filled = (fixed || tryFixed) && walked != 2;
      if (filled) {
      } else if (oneMean && !bytes_.empty()) {
        walked = eight ? HeldWalk<kEight, uint8_t, true>(sx, sy, meter, interrupt, data, err)
                       : HeldWalk<kFour, uint8_t, true>(sx, sy, meter, interrupt, data, err);
      } else if (oneMean) {
        walked = eight ? HeldWalk<kEight, double, true>(sx, sy, meter, interrupt, data, err)
                       : HeldWalk<kFour, double, true>(sx, sy, meter, interrupt, data, err);
      } else if (!bytes_.empty()) {
        walked = eight ? HeldWalk<kEight, uint8_t>(sx, sy, meter, interrupt, data, err)
                       : HeldWalk<kFour, uint8_t>(sx, sy, meter, interrupt, data, err);
      } else {
        walked = eight ? HeldWalk<kEight, double>(sx, sy, meter, interrupt, data, err)
                       : HeldWalk<kFour, double>(sx, sy, meter, interrupt, data, err);
      }
    } else {
      if (read_) return ReadFailed(err) ? 1 : -1;
      walked = o_.neighbourhood != 0 ? Walk<kEight>(sx, sy, meter, interrupt, data, err)
                                     : Walk<kFour>(sx, sy, meter, interrupt, data, err);
    }
    if (walked <= 0) return walked;
    if (!Write(err)) return -1;
    // The region and the map information reach the file together, with one commit.
    if (taviron::eimg::FlushWithMapInformation(output_, map_.get(), parameters_.get(), transform_.get(),
                                               &inner) != 0) {
      lower::ReportChained(err, inner, kGrow, 11, "Error reported from eimg_LayerMapInformationWrite");
      return -1;
    }
    return 1;
  }

private:
  // The breadth-first walk from the seed over the neighbours of the steps: 1 at its end, 0 when
  // interrupted (the region so far written), -1 after a report.
  template <const auto &steps>
  int32_t Walk(int32_t sx, int32_t sy, Emet_MeterInfo *meter, Esed_InterruptFunction interrupt, void *data,
               Eerr_ErrorReport **err) {
    constexpr int32_t N = int32_t(std::size(steps));
    // The pixels of the region in the order they joined, each examined in turn.
    std::vector<std::array<int32_t, 2>> queue{{sx, sy}};
    region_.assign(static_cast<size_t>(w_) * h_, ESED_UNTESTED);
    At(sx, sy) = ESED_IN_REGION;
    int64_t count = 1;
    // What the loop reads, in locals: the region's bytes may alias any member.
    const int32_t w = w_, h = h_;
    uint8_t *const region = region_.data();
    std::ptrdiff_t delta[N];
    for (int32_t k = 0; k < N; ++k) delta[k] = std::ptrdiff_t(steps[k][1]) * w + steps[k][0];
    const bool spectral = o_.criterion == ESED_SPECTRAL_DISTANCE && distance_.update, aoi = o_.aoi != nullptr;
    const bool allOrNothing = o_.allOrNothing != 0;
    const int64_t areaLimit = o_.areaLimit ? *o_.areaLimit : -1;
    const int64_t distanceLimit = o_.distanceLimit ? *o_.distanceLimit : -1;
    std::vector<double> storage(size_t(table_.size()));
    double *const values = storage.data();
    const size_t bandCount = bands_.size();
    // The tile of each band holding the pixel and its neighbours, when one does.
    std::vector<Bands::Block> tiles(bandCount);
    Bands::Block *const blocks = tiles.data();
    // The pixels [x0, x1) x [y0, y1) that every block holds (none before the first).
    int32_t within[4] = {0, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    const Check test = MakeCheck(aoi, bandCount);
    bool stop = false;
    for (size_t entry = 0; entry < queue.size() && !stop; ++entry) {
      if (entry % 128 == 0 && entry > 0 && interrupt && interrupt(data)) {
        return Write(err) ? 0 : -1;
      }
      const auto [x, y] = queue[entry];
      const std::ptrdiff_t here = std::ptrdiff_t(y) * w + x;
      // Every neighbour of a pixel off the layer's edges lies on it.
      const bool interior = uint32_t(x - 1) < uint32_t(w - 2) && uint32_t(y - 1) < uint32_t(h - 2);
      // Bit k for neighbour k: examined (untested or off the layer), accepted, examined on the layer.
      uint32_t examined = 0, accepted = 0, onLayer = 0;
      // Whether the neighbours' values are read straight from the bands' tiles (asked once, at the
      // first neighbour examined on the layer).
      int32_t inTiles = -1;
      if (x > within[0] && y > within[1] && x + 1 < within[2] && y + 1 < within[3]) inTiles = 1;
#pragma GCC unroll 8
      for (int32_t k = 0; k < N; ++k) {
        const int32_t nx = x + steps[k][0], ny = y + steps[k][1];
        const bool inside = interior || (uint32_t(nx) < uint32_t(w) && uint32_t(ny) < uint32_t(h));
        if (inside && region[here + delta[k]] != ESED_UNTESTED) continue;
        examined |= 1u << k;
        // A pixel off the region layer is never accepted.
        if (!inside) continue;
        onLayer |= 1u << k;
        if (inTiles < 0) {
          inTiles = NeighbourBlocks(x, y, tiles, within);
          if (read_) return ReadFailed(err) ? 1 : -1;
        }
        if (inTiles) {
          for (size_t i = 0; i < bandCount; ++i)
            std::memcpy(&values[i],
                        blocks[i].origin + std::ptrdiff_t(ny - blocks[i].y0) * blocks[i].pitch +
                            std::ptrdiff_t(nx - blocks[i].x0) * std::ptrdiff_t(sizeof(double)),
                        sizeof(double));
        } else {
          // A read of another tile may take the place of one the blocks hold.
          within[2] = within[3] = std::numeric_limits<int32_t>::min();
          if (!Values(nx, ny, storage, err)) return -1;
        }
        if (test(values) && (!aoi || masks_.back().Inside(nx, ny)) &&
            (distanceLimit < 0 || int64_t(sy - ny) * (sy - ny) + int64_t(sx - nx) * (sx - nx) <= distanceLimit)) {
          accepted |= 1u << k;
          // Only accepted pixels move the mean.
          if (spectral) UpdateMeans(distance_, values);
        }
      }
      if (!allOrNothing || examined == accepted) {
        // Accepted pixels join in order until the area limit; the others examined are left out.
#pragma GCC unroll 8
        for (int32_t k = 0; k < N; ++k) {
          if (!(accepted >> k & 1)) {
            if (onLayer >> k & 1) region[here + delta[k]] = ESED_LEFT_OUT;
          } else if (!stop) {
            queue.push_back({x + steps[k][0], y + steps[k][1]});
            if (areaLimit >= 0 && count >= areaLimit) {
              stop = true;
              continue;
            }
            ++count;
            region[here + delta[k]] = ESED_IN_REGION;
          }
        }
      } else if (entry > 0) {
        region[here] = ESED_LEFT_OUT;
        --count;
      }
      if (meter) emet_MeterInfoPrint(meter, 100.0 * double(entry + 1) / double(queue.size()), nullptr);
    }
    return 1;
  }

  // The walk of Walk over the bands held in memory: the same pixels in the same order, with the
  // region and the bands framed by one pixel off the layer, so that a neighbour is one load away.
  template <const auto &steps, typename T, bool oneMean = false>
  int32_t HeldWalk(int32_t sx, int32_t sy, Emet_MeterInfo *meter, Esed_InterruptFunction interrupt, void *data,
                   Eerr_ErrorReport **err) {
    constexpr int32_t N = int32_t(std::size(steps));
    const std::ptrdiff_t pitch = std::ptrdiff_t(w_) + 2;
    const std::ptrdiff_t seedAt = (std::ptrdiff_t(sy) + 1) * pitch + sx + 1;
    // The pixels of the region in the order they joined, each examined in turn.
    // The pixels waiting to be examined: entry `entry` of the walk is queue[entry - base], those
    // examined dropped from the front now and then, so that the queue holds about the walk's front.
    std::vector<std::ptrdiff_t> queue{seedAt};
    size_t base = 0;
    uint8_t *const region = framed_.data();
    region[seedAt] = ESED_IN_REGION;
    int64_t count = 1;
    std::ptrdiff_t delta[N];
    for (int32_t k = 0; k < N; ++k) delta[k] = std::ptrdiff_t(steps[k][1]) * pitch + steps[k][0];
    const bool spectral = o_.criterion == ESED_SPECTRAL_DISTANCE && distance_.update, aoi = o_.aoi != nullptr;
    const bool allOrNothing = o_.allOrNothing != 0;
    const int64_t areaLimit = o_.areaLimit ? *o_.areaLimit : -1;
    const int64_t distanceLimit = o_.distanceLimit ? *o_.distanceLimit : -1;
    const bool placed = aoi || distanceLimit >= 0;
    const size_t bandCount = table_.size();
    const std::vector<const T *> planeList = Planes<T>(bandCount);
    const T *const *const planes = planeList.data();
    const T *const first = planes[0];
    std::vector<double> storage(bandCount);
    double *const values = storage.data();
    const Check test = MakeCheck(aoi, bandCount);
    const bool equality = o_.criterion == ESED_EQUAL_TO_SEED;
    const double seedValue = seedValue_;
    double mean = distance_.means ? distance_.means[0] : 0;
    int32_t meanCount = distance_.count;
    const double threshold = distance_.threshold;
    // The one-band mean goes back to the statistics on the way out.
    const auto keep = [&] {
      if constexpr (oneMean) distance_.means[0] = mean, distance_.count = meanCount;
    };
    bool stop = false;
    for (size_t entry = 0; entry < base + queue.size() && !stop; ++entry) {
      if (entry - base >= 4096 && entry - base >= queue.size() / 2) {
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(entry - base));
        base = entry;
      }
      if (entry % 128 == 0 && entry > 0 && interrupt && interrupt(data)) {
        keep();
        return Write(err) ? 0 : -1;
      }
      const std::ptrdiff_t here = queue[entry - base];
      // Bit k for neighbour k: examined (untested or off the layer), accepted, examined on the layer.
      uint32_t examined = 0, accepted = 0, onLayer = 0;
#pragma GCC unroll 8
      for (int32_t k = 0; k < N; ++k) {
        const uint8_t state = region[here + delta[k]];
        examined |= uint32_t(state == kOff || state == ESED_UNTESTED) << k;
        onLayer |= uint32_t(state == ESED_UNTESTED) << k;
      }
      // The untested neighbours in order: found without a branch each, which the walk's front
      // would make hard to predict.
      for (uint32_t left = onLayer; left; left &= left - 1) {
        const int32_t k = __builtin_ctz(left);
        const std::ptrdiff_t at = here + delta[k];
        bool pass;
        if constexpr (oneMean) {
          // The running mean of one band, kept in registers: the test and the step of
          // WithinThreshold and UpdateMeans.
          const double v = double(first[at]);
          pass = !(aoi && v == 0) && (mean - v) * (mean - v) <= threshold;
          values[0] = v;
        } else if (equality) {
          values[0] = double(first[at]);
          pass = values[0] == seedValue;
        } else {
          for (size_t i = 0; i < bandCount; ++i) values[i] = double(planes[i][at]);
          pass = test(values);
        }
        if (pass && placed) {
          const int32_t nx = int32_t(at % pitch) - 1, ny = int32_t(at / pitch) - 1;
          pass = (!aoi || masks_.back().Inside(nx, ny)) &&
                 (distanceLimit < 0 || int64_t(sy - ny) * (sy - ny) + int64_t(sx - nx) * (sx - nx) <= distanceLimit);
        }
        if (pass) {
          accepted |= 1u << k;
          // Only accepted pixels move the mean.
          if constexpr (oneMean) {
            ++meanCount;
            if (const double d = values[0] - mean; d != 0) mean += d / meanCount;
          } else if (spectral) {
            UpdateMeans(distance_, values);
          }
        }
      }
      if (!allOrNothing || examined == accepted) {
        // Accepted pixels join in order until the area limit; the others examined are left out.
        for (uint32_t out = onLayer & ~accepted; out; out &= out - 1)
          region[here + delta[__builtin_ctz(out)]] = ESED_LEFT_OUT;
        for (uint32_t in = accepted; in && !stop; in &= in - 1) {
          const std::ptrdiff_t at = here + delta[__builtin_ctz(in)];
          queue.push_back(at);
          if (areaLimit >= 0 && count >= areaLimit) {
            stop = true;
            break;
          }
          ++count;
          region[at] = ESED_IN_REGION;
        }
      } else if (entry > 0) {
        region[here] = ESED_LEFT_OUT;
        --count;
      }
      if (meter) emet_MeterInfoPrint(meter, 100.0 * double(entry + 1) / double(base + queue.size()), nullptr);
    }
    keep();
    return 1;
  }

  // The region of a rule that does not depend on the order of the visits, filled a run of a row
  // at a time: the seed and the pixels connected to it that pass join, the pixels next to them
  // that fail are left out. Each pixel is examined once, its finding kept in its region byte
  // (kPasses, kFails, kMoves), so that the runs are found and filled eight bytes at a time. A
  // pixel accepted from the row above or below waits (kWaiting) until the run it starts is
  // filled; one pixel per run is stacked.
  // With keepMean the rule is the running mean's, taken at its start: the walk's mean moves only
  // when it accepts a pixel whose values differ from it, so while no such pixel joins, the walk
  // grows the region of the rule at its start, and the fill gives up (2) at the first that would.
  template <bool eight, typename T>
  int32_t Fill(int32_t sx, int32_t sy, bool keepMean, Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
               void *data, Eerr_ErrorReport **err) {
    const std::ptrdiff_t pitch = std::ptrdiff_t(w_) + 2;
    uint8_t *const region = framed_.data();
    const bool aoi = o_.aoi != nullptr;
    const int64_t distanceLimit = o_.distanceLimit ? *o_.distanceLimit : -1;
    const bool placed = aoi || distanceLimit >= 0;
    const size_t bandCount = table_.size();
    const std::vector<const T *> planeList = Planes<T>(bandCount);
    const T *const *const planes = planeList.data();
    const T *const first = planes[0];
    std::vector<double> storage(bandCount);
    double *const values = storage.data();
    const Check test = MakeCheck(aoi, bandCount);
    const bool equality = o_.criterion == ESED_EQUAL_TO_SEED && !placed;
    const double seedValue = seedValue_;
    const double *const means = distance_.means;
    // The finding for values that pass or fail, with the seed's distance checked at q.
    const auto finding = [&](bool pass, std::ptrdiff_t q) {
      if (pass && placed) {
        const int32_t nx = int32_t(q % pitch) - 1, ny = int32_t(q / pitch) - 1;
        pass = (!aoi || masks_.back().Inside(nx, ny)) &&
               (distanceLimit < 0 || int64_t(sy - ny) * (sy - ny) + int64_t(sx - nx) * (sx - nx) <= distanceLimit);
      }
      if (!pass) return kFails;
      if (keepMean)
        for (size_t i = 0; i < bandCount; ++i)
          if (values[i] - means[i] != 0) return kMoves;
      return kPasses;
    };
    // Examines untested pixel q.
    const auto examine = [&](std::ptrdiff_t q) __attribute__((always_inline)) {
      if (equality) return region[q] = double(first[q]) == seedValue ? kPasses : kFails;
      for (size_t i = 0; i < bandCount; ++i) values[i] = double(planes[i][q]);
      return region[q] = finding(test(values), q);
    };
    // One band of bytes, the pixel's place not asked: every pixel examined up front, by value.
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (bandCount == 1 && !placed) {
        uint8_t byValue[256];
        for (int32_t v = 0; v < 256; ++v) {
          values[0] = double(v);
          byValue[v] = equality ? (values[0] == seedValue ? kPasses : kFails) : finding(test(values), 0);
        }
        for (int32_t y = 1; y <= h_; ++y) Findings(byValue, first + y * pitch + 1, region + y * pitch + 1, w_);
      }
    }
    constexpr uint64_t kBytes = 0x0101010101010101ull;
    const std::ptrdiff_t seedAt = (std::ptrdiff_t(sy) + 1) * pitch + sx + 1;
    std::vector<std::ptrdiff_t> stack{seedAt};
    bool moves = false; // a pixel that would move the mean was found next to the region
    // Marks the pixels of [from, to] of a neighbouring row: those that pass wait, and the first
    // of each of their runs is stacked; those that fail are left out.
    const auto scan = [&](std::ptrdiff_t from, std::ptrdiff_t to) __attribute__((always_inline)) {
      bool run = false;
      for (std::ptrdiff_t q = from; q <= to;) {
        if (to - q >= 7) {
          uint64_t word;
          std::memcpy(&word, region + q, 8);
          if (word == kBytes * ESED_IN_REGION) {
            run = false;
            q += 8;
            continue;
          }
          if (word == kBytes * kPasses) {
            if (!run) stack.push_back(q);
            run = true;
            word = kBytes * kWaiting;
            std::memcpy(region + q, &word, 8);
            q += 8;
            continue;
          }
        }
        uint8_t s = region[q];
        if (s == ESED_UNTESTED) s = examine(q);
        if (s == kPasses) {
          region[q] = kWaiting;
          if (!run) stack.push_back(q);
          run = true;
        } else {
          if (s == kFails) region[q] = ESED_LEFT_OUT;
          moves |= s == kMoves;
          run = false;
        }
        ++q;
      }
    };
    // Whether pixel q joins the run next to it: it passes or waits; one that fails is left out.
    const auto joins = [&](std::ptrdiff_t q) __attribute__((always_inline)) {
      uint8_t s = region[q];
      if (s == ESED_UNTESTED) s = examine(q);
      if (s == kPasses || s == kWaiting) return true;
      if (s == kFails) region[q] = ESED_LEFT_OUT;
      moves |= s == kMoves;
      return false;
    };
    // Eight pixels that all pass or wait.
    const auto eightJoin = [&](std::ptrdiff_t q) __attribute__((always_inline)) {
      uint64_t word;
      std::memcpy(&word, region + q, 8);
      return (word | kBytes) == kBytes * kPasses;
    };
    static_assert((kWaiting | 1) == kPasses);
    region[seedAt] = ESED_IN_REGION;
    size_t done = 0;
    while (!stack.empty()) {
      if (++done % 128 == 0 && interrupt && interrupt(data)) {
        for (uint8_t &r : framed_)
          if (r == kWaiting) r = ESED_IN_REGION;
        return Write(err) ? 0 : -1;
      }
      const std::ptrdiff_t p = stack.back();
      stack.pop_back();
      region[p] = ESED_IN_REGION;
      // The run through p, within the row's frame.
      const std::ptrdiff_t rowStart = p - p % pitch, rowEnd = rowStart + pitch - 1;
      std::ptrdiff_t l = p, r = p;
      for (;;) {
        if (l - 8 >= rowStart && eightJoin(l - 8)) l -= 8;
        else if (joins(l - 1)) --l;
        else break;
      }
      for (;;) {
        if (r + 8 <= rowEnd && eightJoin(r + 1)) r += 8;
        else if (joins(r + 1)) ++r;
        else break;
      }
      std::memset(region + l, ESED_IN_REGION, size_t(r - l + 1));
      const std::ptrdiff_t reach = eight ? 1 : 0;
      scan(l - pitch - reach, r - pitch + reach);
      scan(l + pitch - reach, r + pitch + reach);
      if (moves) return 2;
      if (meter) emet_MeterInfoPrint(meter, 100.0 * double(done) / double(done + stack.size()), nullptr);
    }
    return 1;
  }

  // Every pixel of the framed region untested again.
  void Untested() {
    const std::ptrdiff_t pitch = std::ptrdiff_t(w_) + 2;
    for (int32_t y = 0; y < h_; ++y) std::memset(&framed_[size_t((y + 1) * pitch + 1)], ESED_UNTESTED, size_t(w_));
  }

  // Reads the table's bands into memory, framed by a pixel of value 0 on every side, with the
  // region framed alike (kOff), when they fit the budget: false when they do not, or after a
  // failed read (read_ set).
  bool Held(Eerr_ErrorReport **) {
    constexpr int64_t kBudget = int64_t(1) << 30;
    const int64_t pixels = (int64_t(w_) + 2) * (int64_t(h_) + 2);
    if (pixels * int64_t(table_.size() * sizeof(double) + 1) > kBudget) return false;
    framed_.assign(size_t(pixels), kOff);
    Untested();
    // Bands of bytes are held as bytes, the others as f64: either converts to f64 exactly.
    const bool bytes = std::all_of(table_.begin(), table_.end(),
                                   [this](int32_t band) { return stack_.layers[band]->pixelType == EGDA_TYPE_U8; });
    for (size_t i = 0; i < table_.size(); ++i) {
      const bool read = bytes ? Read(bytes_.emplace_back(new uint8_t[size_t(pixels)]).get(), EGDA_TYPE_U8, i)
                              : Read(planes_.emplace_back(new double[size_t(pixels)]).get(), EGDA_TYPE_F64, i);
      if (!read) return false;
    }
    return true;
  }

  template <typename T> const T *Plane(size_t i) const {
    if constexpr (std::is_same_v<T, uint8_t>) return bytes_[i].get();
    else return planes_[i].get();
  }

  // The bands held in memory, in the order of the rule's bands.
  template <typename T> std::vector<const T *> Planes(size_t bandCount) const {
    std::vector<const T *> planes;
    for (size_t i = 0; i < bandCount; ++i) planes.push_back(Plane<T>(i));
    return planes;
  }

  // The growing rule of these options over bandCount bands.
  Check MakeCheck(bool aoi, size_t bandCount) const {
    return Check{o_.criterion, aoi, int32_t(bandCount), seedValue_, o_.threshold, low_.data(), high_.data(), &distance_};
  }

  // Reads table band i as pixel type `type` into the framed plane; only what the layer does not
  // cover is set to 0. False after a failed read (read_ set).
  template <typename T> bool Read(T *plane, int32_t type, size_t i) {
    const std::ptrdiff_t pitch = std::ptrdiff_t(w_) + 2, pixels = pitch * (std::ptrdiff_t(h_) + 2);
    Eimg_Layer *layer = stack_.layers[table_[i]];
    const int32_t cols = std::max(std::min(w_, layer->width), 0), rows = std::max(std::min(h_, layer->height), 0);
    std::fill(plane, plane + pitch, T(0));
    for (int32_t y = 1; y <= rows; ++y) {
      plane[y * pitch] = 0;
      std::fill(plane + y * pitch + 1 + cols, plane + (y + 1) * pitch, T(0));
    }
    std::fill(plane + pitch * (rows + 1), plane + pixels, T(0));
    if (cols <= 0 || rows <= 0) return true;
    constexpr int32_t kRows = 256;
    lower::MatrixPtr strip(egda_BaseDataCreate(std::min(kRows, rows), cols, type, EGDA_RASTER, nullptr, &read_));
    if (!strip) return false;
    for (int32_t y0 = 0; y0 < rows; y0 += kRows) {
      const int32_t n = std::min(kRows, rows - y0);
      if (eimg_LayerRead(layer, 0, y0, cols, n, strip.get(), &read_) != 0) return false;
      for (int32_t r = 0; r < n; ++r)
        std::memcpy(plane + (y0 + r + 1) * pitch + 1, strip->origin + std::ptrdiff_t(r) * strip->pitch,
                    size_t(cols) * sizeof(T));
    }
    return true;
  }

  uint8_t &At(int32_t x, int32_t y) {
    return framed_.empty() ? region_[static_cast<size_t>(y) * w_ + x]
                           : framed_[(static_cast<size_t>(y) + 1) * (size_t(w_) + 2) + size_t(x) + 1];
  }

  // The band table and a reader per band.
  bool Bands_(Eerr_ErrorReport **err) {
    if (o_.bandTable && o_.bandCount > 0) {
      for (int32_t i = 0; i < o_.bandCount; ++i) {
        if (o_.bandTable[i] < 0 || o_.bandTable[i] >= stack_.count) {
          lower::Report(err, kGrow, 3, "Input image has fewer bands than passed bandtable");
          return false;
        }
        table_.push_back(o_.bandTable[i]);
      }
    } else {
      for (int32_t i = 0; i < stack_.count; ++i) table_.push_back(i);
    }
    bands_.reserve(table_.size());
    for (int32_t band : table_) bands_.emplace_back(stack_.layers[band], 0.0);
    return true;
  }

  bool Values(int32_t x, int32_t y, std::vector<double> &values, Eerr_ErrorReport **err) {
    double *value = values.data();
    for (Bands &band : bands_)
      if (!band.Get(x, y, *value++, &read_)) return ReadFailed(err);
    return true;
  }
  bool ReadFailed(Eerr_ErrorReport **err) {
    lower::ReportChained(err, read_, kGrow, 4, "Error reported from eimg_PixelRectCreate");
    return false;
  }

  // Whether pixel (x, y) and its eight neighbours lie in one tile of every band: then the blocks
  // hold the tiles, `within` the pixels they all hold, and the neighbours are read from them.
  // False also after a failed read (read_).
  bool NeighbourBlocks(int32_t x, int32_t y, std::vector<Bands::Block> &blocks, int32_t within[4]) {
    within[0] = within[1] = std::numeric_limits<int32_t>::min();
    within[2] = within[3] = std::numeric_limits<int32_t>::max();
    for (size_t i = 0; i < bands_.size(); ++i) {
      Bands::Block &b = blocks[i];
      if (!bands_[i].BlockAt(x, y, b, &read_) || x <= b.x0 || y <= b.y0 || x + 1 >= b.x1 || y + 1 >= b.y1) {
        within[2] = within[3] = std::numeric_limits<int32_t>::min();
        return false;
      }
      within[0] = std::max(within[0], b.x0), within[1] = std::max(within[1], b.y0);
      within[2] = std::min(within[2], b.x1), within[3] = std::min(within[3], b.y1);
    }
    return true;
  }

  // The statistics of the seed neighbourhood the criterion needs.
  bool SeedStatistics(int32_t sx, int32_t sy, Eerr_ErrorReport **err) {
    const size_t bands = table_.size();
    std::vector<double> values(bands);
    if (!Values(sx, sy, values, err)) return false;
    seedValue_ = values[0];
    // The counting pixels of the neighbourhood.
    std::vector<std::vector<double>> pixels;
    // In 64 bits, and only the part inside the image: only pixels of the image count, and a
    // radius or window point far outside it must cost no more than the image.
    const int32_t width = stack_.layers[0]->width, height = stack_.layers[0]->height;
    int64_t x0, x1, y0, y1;
    const double radius = o_.seedRadius;
    if (o_.windowPoint) {
      x0 = std::min(sx, o_.windowPoint[0]), x1 = std::max(sx, o_.windowPoint[0]);
      y0 = std::min(sy, o_.windowPoint[1]), y1 = std::max(sy, o_.windowPoint[1]);
    } else {
      // No pixel lies within a radius below 0 (or not a number); none of the image farther than
      // its width and height.
      const double rounded = std::round(radius);
      const int64_t r = !(rounded >= 0) ? -1 : static_cast<int64_t>(std::min(rounded, double(width) + double(height)));
      x0 = sx - r, x1 = sx + r, y0 = sy - r, y1 = sy + r;
    }
    x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t{width} - 1), y1 = std::min<int64_t>(y1, int64_t{height} - 1);
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) {
        if (!o_.windowPoint && std::hypot(double(x - sx), double(y - sy)) > radius) continue;
        if (!Values(int32_t(x), int32_t(y), values, err)) return false;
        pixels.push_back(values);
      }
    means_.assign(bands, 0);
    for (const auto &p : pixels)
      for (size_t i = 0; i < bands; ++i) means_[i] += p[i] / double(pixels.size());
    double largest = 0;
    for (const auto &p : pixels) {
      double sum = 0;
      for (size_t i = 0; i < bands; ++i) sum += (means_[i] - p[i]) * (means_[i] - p[i]);
      largest = std::max(largest, sum);
    }
    distance_ = {static_cast<int32_t>(bands), table_.data(), 0, means_.data(),
                 radius == 0 && !o_.windowPoint ? o_.threshold : largest, o_.updateMean, o_.aoi};
    low_.assign(bands, std::numeric_limits<double>::max());
    high_.assign(bands, std::numeric_limits<double>::lowest());
    for (const auto &p : pixels)
      for (size_t i = 0; i < bands; ++i) low_[i] = std::min(low_[i], p[i]), high_[i] = std::max(high_[i], p[i]);
    return true;
  }

  // Writes the region into the output layer, a strip of rows at a time.
  bool Write(Eerr_ErrorReport **err) {
    constexpr int32_t kRows = 256;
    lower::CalleeReport inner;
    lower::MatrixPtr strip(
        egda_BaseDataCreate(std::min(kRows, h_), w_, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
    if (!strip) {
      lower::ReportChained(err, inner, kGrow, 5, "Error reported from egda_BaseDataCreate");
      return false;
    }
    for (int32_t y0 = 0; y0 < h_; y0 += kRows) {
      const int32_t rows = std::min(kRows, h_ - y0);
      for (int32_t r = 0; r < rows; ++r)
        RegionBytes(strip->origin + static_cast<std::ptrdiff_t>(r) * strip->pitch, &At(0, y0 + r), size_t(w_));
      if (eimg_LayerWrite(output_, 0, y0, w_, rows, strip.get(), &inner) != 0) {
        lower::ReportChained(err, inner, kGrow, 11, "Error reported from eimg_LayerWrite");
        return false;
      }
    }
    return true;
  }

  Eimg_LayerStack &stack_;
  Eimg_Layer *output_ = nullptr;
  // The image's map information, written to the region layer when the run ends.
  lower::MapInfoPtr map_;
  lower::ProParametersPtr parameters_;
  lower::XFormPtr transform_;
  const Esed_Options &o_;
  int32_t w_, h_;
  std::vector<int32_t> table_;
  std::vector<Bands> bands_;
  lower::CalleeReport read_; // the report of a failed read
  std::vector<uint8_t> region_;
  // The region and the bands held in memory, framed (HeldWalk): a frame pixel of the region is kOff;
  // the fill's findings of a pixel (Fill) read as untested in the region written.
  static constexpr uint8_t kOff = 3, kWaiting = 4, kPasses = 5, kFails = 6, kMoves = 7;
  std::vector<uint8_t> framed_;
  std::vector<std::unique_ptr<double[]>> planes_;
  std::vector<std::unique_ptr<uint8_t[]>> bytes_;
  std::vector<AoiMasks> masks_;
  double seedValue_ = 0;
  std::vector<double> means_, low_, high_;
  Esed_DistanceStats distance_{};
};

// The options of the older forms.
Esed_Options Older(int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit, int32_t criterion,
                   int32_t holes) {
  Esed_Options o{};
  o.neighbourhood = neighbourhood, o.areaLimit = areaLimit, o.distanceLimit = distanceLimit;
  o.criterion = criterion, o.threshold = 1.0, o.polygonHoles = holes, o.updateMean = 1;
  return o;
}

// Sets the meter's task, its range 0 to 100, and shows 0; false after a report (codes first.. +2).
bool MeterTask(Emet_MeterInfo *meter, const char *task, const char *reporter, int32_t first,
               Eerr_ErrorReport **err) {
  if (!meter) return true;
  lower::CalleeReport inner;
  emet_MeterInfoChangeTaskName(meter, task, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, first, "Error reported from emet_MeterInfoChangeTaskName"), false;
  emet_MeterInfoSet(meter, 0, 100, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, first + 1, "Error reported from emet_MeterInfoSet"), false;
  emet_MeterInfoPrint(meter, 0, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, first + 2, "Error reported from emet_MeterInfoPrint"), false;
  return true;
}

} // namespace

extern "C" {

Esed_Options *esed_OptionsCreate(void) try {
  auto *o = static_cast<Esed_Options *>(emsc_HeapMalloc(sizeof(Esed_Options)));
  if (!o) return nullptr;
  o->criterion = ESED_SPECTRAL_DISTANCE;
  o->threshold = 1.0;
  o->polygonHoles = 1;
  o->updateMean = 1;
  return o;
} TAVIRON_GUARD_QUIET(nullptr)

void esed_OptionsDelete(Esed_Options *options, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  emsc_HeapFree(options);
} TAVIRON_GUARD_VOID(err)

int32_t esed_DistanceThresh(const double *values, Esed_DistanceStats *stats, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!values || !stats || (stats->bandCount > 0 && !stats->means)) return 0;
  if (!WithinThreshold(values, *stats)) return 0;
  // A count below 0 counts no pixel: the first one accepted gives the means.
  if (stats->update && stats->count < 0) stats->count = 0;
  if (stats->update) UpdateMeans(*stats, values);
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t *esed_FindStartingCoord(Eimg_Layer *layer, double value, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_FindStartingCoord";
  lower::Clear(err);
  // A value beyond the 32-bit integers (or no number) is no byte: no pixel starts there.
  if (!layer || !(value > -2147483649.0 && value < 2147483648.0)) {
    lower::Report(err, kReporter, 3, "Error - no starting coordinate found");
    return nullptr;
  }
  const int32_t bw = std::max(layer->blockWidth, 1), bh = std::max(layer->blockHeight, 1);
  const auto wanted = static_cast<uint8_t>(static_cast<int32_t>(value));
  lower::CalleeReport inner;
  lower::MatrixPtr block(egda_BaseDataCreate(bh, bw, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
  if (!block) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported from egda_BaseDataCreate");
    return nullptr;
  }
  // The steps in 64 bits: the step past the last block of a layer near 2^31 pixels leaves the 32.
  for (int64_t y = 0; y < layer->height; y += bh)
    for (int64_t x = 0; x < layer->width; x += bw) {
      const auto bx = static_cast<int32_t>(x), by = static_cast<int32_t>(y);
      const int32_t w = std::min(bw, layer->width - bx), h = std::min(bh, layer->height - by);
      if (eimg_LayerRead(layer, bx, by, w, h, block.get(), &inner) != 0) {
        lower::ReportChained(err, inner, kReporter, 2, "Error reported from eimg_LayerRead");
        return nullptr;
      }
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
          if (block->origin[static_cast<std::ptrdiff_t>(r) * block->pitch + c] == wanted) {
            int32_t *at = lower::HeapNewArray<int32_t>(2);
            if (!at) throw std::bad_alloc();
            at[0] = bx + c, at[1] = by + r;
            return at;
          }
    }
  lower::Report(err, kReporter, 3, "Error - no starting coordinate found");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eimg_Layer *esed_RegionGrowRasterLayerWithOptions(const char *input, const char *output, const int32_t seed[2],
                                                  const Esed_Options *options, int32_t outputType, int32_t workType,
                                                  const int32_t *size, Emet_MeterInfo *meter,
                                                  Esed_InterruptFunction interrupt, void *interruptData,
                                                  Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_RegionGrowRasterLayerWithOptions";
  lower::Clear(err);
  (void)workType; // every band is read as f64
  lower::CalleeReport inner;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&inner);
  if (!toolkit) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported from eint_InitToolkit");
    return nullptr;
  }
  lower::CalleeReport holding;
  lower::LayerPtr held = HoldInput(input, toolkit, holding);
  lower::StringListPtr names(input ? eimg_LayerGetNames(input, toolkit, &inner) : nullptr);
  if (!names) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported from eimg_LayerGetNames");
    return nullptr;
  }
  lower::LayerStackPtr stack(eimg_LayerStackOpen(names.get(), toolkit, &inner, 0));
  if (!stack || stack->count < 1) {
    lower::ReportChained(err, inner, kReporter, 6, "Could not open input layerstack!");
    return nullptr;
  }
  if (holding) {
    lower::ReportChained(err, holding, kReporter, 2, "Error reported from eimg_LayerOpen");
    return nullptr;
  }
  held.reset(); // the stack holds the file now
  if (!options || !seed || !output) {
    lower::Report(err, kReporter, 7, "Could not open output layer!");
    return nullptr;
  }
  // The region's layer would replace the first band of the image it is grown in.
  if (SameFile(output, input)) {
    lower::Report(err, kReporter, 8, "The region file %s is the input image %s", output, input);
    return nullptr;
  }
  // Pixels left out are stored as 2: a layer of single bits would hold them as region pixels.
  if (outputType == EGDA_TYPE_U1) {
    lower::Report(err, kReporter, 9, "Output pixel type %d cannot hold the region values 0 to 2", outputType);
    return nullptr;
  }
  const int32_t width = size ? size[0] : stack->layers[0]->width, height = size ? size[1] : stack->layers[0]->height;
  Grower grower(*stack, *options, width, height);
  if (!grower.Accepts(seed, &inner)) {
    lower::ReportChained(err, inner, kReporter, 7, "Error reported from esed_RegionGrowRasterLayerWithOptionsPtr");
    return nullptr;
  }
  const std::string name = std::string(output) + "(:Layer_1)";
  lower::LayerPtr layer(
      eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, outputType, width, height, toolkit, &inner, 0));
  if (!layer) {
    lower::ReportChained(err, inner, kReporter, 7, "Could not open output layer!");
    return nullptr;
  }
  if (grower.Run(*layer, seed, meter, interrupt, interruptData, &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 7, "Error reported from esed_RegionGrowRasterLayerWithOptionsPtr");
    return nullptr;
  }
  return layer.release();
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *esed_RegionGrowRasterToVector(Eimg_Layer *layer, int32_t value, int32_t holes,
                                                    Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
                                                    void *interruptData, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_RegionGrowRasterToVector";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::HeapPtr<int32_t> start(esed_FindStartingCoord(layer, value, &inner));
  if (!start) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported from esed_FindStartingCoord");
    return nullptr;
  }
  Efga_CoordinateBlock *block =
      ertv_RasterToVector(layer, value, start.get(), holes, 1, 0.125, meter, interrupt, interruptData, &inner);
  if (!block && inner) lower::ReportChained(err, inner, kReporter, 2, "Error reported from ertv_RasterToVector");
  return block;
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *esed_RegionGrowPolygonWithOptions(const char *input, const char *work, const int32_t seed[2],
                                                        const Esed_Options *options, int32_t outputType,
                                                        int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                                        Esed_InterruptFunction interrupt, void *interruptData,
                                                        Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_RegionGrowPolygonWithOptions";
  lower::Clear(err);
  if (!MeterTask(meter, "Growing the Region", kReporter, 1, err)) return nullptr;
  lower::CalleeReport inner;
  lower::LayerPtr region(esed_RegionGrowRasterLayerWithOptions(
      input, work, seed, options, outputType, workType, size, meter, interrupt, interruptData, &inner));
  if (!region) {
    if (inner) lower::ReportChained(err, inner, kReporter, 4, "Error reported from esed_RegionGrowRasterLayer");
    return nullptr;
  }
  if (!MeterTask(meter, "Converting to Polygon", kReporter, 5, err)) return nullptr;
  lower::CoordBlockPtr polygon(esed_RegionGrowRasterToVector(
      region.get(), ESED_IN_REGION, options->polygonHoles, meter, interrupt, interruptData, &inner));
  if (!polygon) {
    if (inner) lower::ReportChained(err, inner, kReporter, 8, "Error reported from esed_RegionGrowRasterToVector");
    return nullptr;
  }
  _exfr_XForm *toPixel = nullptr;
  if (eimg_LayerMapInformationRead(region.get(), nullptr, nullptr, &toPixel, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 9, "Error reported from eimg_LayerMapInformationRead");
    return nullptr;
  }
  lower::XFormPtr held(toPixel);
  lower::XFormPtr toMap(toPixel ? exfr_XFormInvert(toPixel, nullptr, &inner) : nullptr);
  if (toPixel && !toMap) {
    lower::ReportChained(err, inner, kReporter, 10, "Error reported from exfr_XFormInvert");
    return nullptr;
  }
  if (toMap && !exfr_CoordBlockTransform(toMap.get(), polygon.get(), polygon.get(), &inner)) {
    lower::ReportChained(err, inner, kReporter, 11, "Error reported from exfr_CoordBlockTransform");
    return nullptr;
  }
  return polygon.release();
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *esed_RegionGrowPolygonWithOptionsTempRaster(const char *input, const int32_t seed[2],
                                                                  const Esed_Options *options, int32_t outputType,
                                                                  int32_t workType, const int32_t *size,
                                                                  Emet_MeterInfo *meter,
                                                                  Esed_InterruptFunction interrupt,
                                                                  void *interruptData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<char> work(efio_TempNameInTmpdir("Seed"));
  if (!work) {
    lower::Report(err, "esed_RegionGrowPolygonWithOptionsTempRaster", 1, "No temporary file name");
    return nullptr;
  }
  Efga_CoordinateBlock *polygon = esed_RegionGrowPolygonWithOptions(input, work.get(), seed, options, outputType,
                                                                    workType, size, meter, interrupt, interruptData,
                                                                    err);
  eimg_FileDestroy(work.get(), nullptr);
  return polygon;
} TAVIRON_GUARD(err, nullptr)

void esed_RegionGrowToAntLayerWithOptions(const char *input, const char *work, const char *layerName,
                                          const int32_t seed[2], const Esed_Options *options, int32_t outputType,
                                          int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                          Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_RegionGrowToAntLayerWithOptions";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&inner);
  if (!toolkit) return lower::ReportChained(err, inner, kReporter, 1, "Error reported from eint_InitToolkit");
  // Held through the growing below, which opens the input again.
  lower::CalleeReport holding;
  lower::LayerPtr held = HoldInput(input, toolkit, holding);
  lower::StringListPtr names(input ? eimg_LayerGetNames(input, toolkit, &inner) : nullptr);
  if (!names || names->count < 1)
    return lower::ReportChained(err, inner, kReporter, 2, "Error reported from eimg_LayerGetNames");
  lower::MapInfoPtr map;
  {
    lower::LayerPtr first(eimg_LayerOpen(names->strings[0], toolkit, &inner, 0));
    if (!first) return lower::ReportChained(err, inner, kReporter, 3, "Error reported from eimg_LayerOpen");
    if (holding) return lower::ReportChained(err, holding, kReporter, 3, "Error reported from eimg_LayerOpen");
    Eprj_MapInfo *m = nullptr;
    if (eimg_LayerMapInformationRead(first.get(), &m, nullptr, nullptr, &inner) == 0) map.reset(m);
    inner.Drop();
  }
  lower::CoordBlockPtr polygon(esed_RegionGrowPolygonWithOptions(
      input, work, seed, options, outputType, workType, size, meter, nullptr, nullptr, &inner));
  if (!polygon) return lower::ReportChained(err, inner, kReporter, 5, "Error returned from esed_RegionGrowPolygonConstrained");
  held.reset();
  // The package's data is built once for the toolkit record: building it again at each grow would
  // free what other threads' annotation work holds at that moment.
  eant_InitIfNeeded(toolkit, &inner);
  if (inner) return lower::ReportChained(err, inner, kReporter, 6, "Error returned from eant_Init");
  lower::Owned<Eevg_Control, eevg_Free> control(eevg_Init(&inner));
  inner.Drop();
  // The annotation is made whole in an info of its own, and only then becomes the layer: a step
  // that fails leaves no layer written.
  lower::Owned<Eant_AnnotationInfo, eant_AnnotationInfoFree> made(eant_AnnotationInfoCreate(toolkit, &inner));
  if (made) eant_AnnotationInfoInit(made.get(), control.get(), nullptr, &inner);
  if (!made || inner)
    return lower::ReportChained(err, inner, kReporter, 16, "Error returned from eant_AnnotationInfoInit");
  Eant_AnnotationInfo *info = made.get();
  if (map) {
    eprj_MapInfoFree(&info->mapInfo);
    info->mapInfo = eprj_MapInfoCopy(map.get(), nullptr, &inner);
    if (!info->mapInfo) return lower::ReportChained(err, inner, kReporter, 8, "Error returned from eprj_MapInfoCopy");
  }
  const std::string units = map && map->units.data ? map->units.data : "other";
  lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(
      eant_CoordSysConversionSetValues(nullptr, 0, 0, 1, 1, 0, 0, "points", units.c_str(), &inner));
  Eant_StyleLibrary *library = info->styleLib;
  Eant_Color *color = eant_ColorSetValues(toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME, " ", EANT_KEY_RGB,
                                          255, 255, 255, EANT_KEY_END);
  if (!color) return lower::ReportChained(err, inner, kReporter, 9, "Error returned from eant_ColorSetValues");
  const int32_t colorNumber = eant_ColorAddToLibrary(color, library, 0, &inner);
  if (inner) {
    eant_ColorFree(&color);
    return lower::ReportChained(err, inner, kReporter, 10, "Error returned from eant_ColorAddToLibrary");
  }
  Eant_LineStyle *line = eant_LineStyleSetValues(toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 "Thin solid line", EANT_KEY_STYLEUNITS, 4, "points", EANT_KEY_OVERLINE,
                                                 0, 0.5, colorNumber, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0, EANT_KEY_END);
  if (!line) return lower::ReportChained(err, inner, kReporter, 11, "Error returned from eant_LineStyleSetValues");
  const int32_t lineNumber = eant_LineStyleAddToLibrary(line, library, 0, &inner);
  if (inner) {
    eant_LineStyleFree(&line);
    return lower::ReportChained(err, inner, kReporter, 12, "Error returned from eant_LineStyleAddToLibrary");
  }
  Eant_FillStyle *fill = eant_FillStyleSetValues(toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 "Unfilled thin", EANT_KEY_FILL, 0, -1, EANT_KEY_TRACE, 1, lineNumber,
                                                 EANT_KEY_END);
  if (!fill) return lower::ReportChained(err, inner, kReporter, 13, "Error returned from eant_FillStyleSetValues");
  const int32_t fillNumber = eant_FillStyleAddToLibrary(fill, library, 0, &inner);
  if (inner) return lower::ReportChained(err, inner, kReporter, 14, "Error returned from eant_FillStyleAddToLibrary");
  Eant_Element *element = eant_PolygonElementSetValues(
      info, nullptr, conversion.get(), &inner, EANT_ELEMKEY_NAME, "Polygon", EANT_ELEMKEY_FILLSTYLE, fillNumber,
      EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, units.c_str(), EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, units.c_str(),
      EANT_ELEMKEY_POLYGONCOORDS, 0, polygon.get(), EANT_ELEMKEY_END);
  if (!element) return lower::ReportChained(err, inner, kReporter, 15, "Error returned from eant_PolygonElementSetValues");
  info->elements = element;
  Eant_Layer *layer = eant_LayerNew(toolkit, control.get(), layerName, info, nullptr, &inner);
  if (!layer) return lower::ReportChained(err, inner, kReporter, 7, "Error returned from eant_LayerNew");
  made.release(); // the layer's now
  eant_LayerClose(layer, &inner);
  if (inner) lower::PassOn(err, inner);
} TAVIRON_GUARD_VOID(err)

Eimg_Layer *esed_RegionGrowRasterLayer(const char *input, const char *output, const int32_t seed[2],
                                       int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit,
                                       int32_t criterion, int32_t, int32_t, int32_t outputType, int32_t workType,
                                       const int32_t *size, Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
                                       void *interruptData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Esed_Options o = Older(neighbourhood, areaLimit, distanceLimit, criterion, 1);
  lower::CalleeReport inner;
  Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(input, output, seed, &o, outputType, workType, size, meter,
                                                            interrupt, interruptData, &inner);
  if (inner)
    lower::ReportChained(err, inner, "esed_RegionGrowRasterLayer", 1,
                         "Error reported from esed_RegionGrowRasterLayerWithOptions");
  return layer;
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *esed_RegionGrowPolygon(const char *input, const char *work, const int32_t seed[2],
                                             int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit,
                                             int32_t criterion, int32_t, int32_t, int32_t holes, int32_t outputType,
                                             int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                             Esed_InterruptFunction interrupt, void *interruptData,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Esed_Options o = Older(neighbourhood, areaLimit, distanceLimit, criterion, holes);
  lower::CalleeReport inner;
  Efga_CoordinateBlock *polygon = esed_RegionGrowPolygonWithOptions(input, work, seed, &o, outputType, workType, size,
                                                                    meter, interrupt, interruptData, &inner);
  if (inner)
    lower::ReportChained(err, inner, "esed_RegionGrowPolygon", 1, "Error reported from esed_RegionGrowPolygonWithOptions");
  return polygon;
} TAVIRON_GUARD(err, nullptr)

void esed_RegionGrowToAntLayer(const char *input, const char *work, const char *layerName, const int32_t seed[2],
                               int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit, int32_t criterion,
                               int32_t, int32_t, int32_t holes, int32_t outputType, int32_t workType,
                               const int32_t *size, Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Esed_Options o = Older(neighbourhood, areaLimit, distanceLimit, criterion, holes);
  lower::CalleeReport inner;
  esed_RegionGrowToAntLayerWithOptions(input, work, layerName, seed, &o, outputType, workType, size, meter, &inner);
  if (inner)
    lower::ReportChained(err, inner, "esed_RegionGrowToAntLayer", 1,
                         "Error reported from esed_RegionGrowToAntLayerWithOptions");
} TAVIRON_GUARD_VOID(err)

} // extern "C"
