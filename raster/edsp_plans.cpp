// FFTW plans: one per transform kind, shape and alignment, made with FFTW_ESTIMATE (no wisdom
// file, no measuring) on first use under one lock, since FFTW's planner is not thread-safe, and
// then read without a lock: executing a plan on new arrays is thread-safe.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <fftw3.h>

#include "edsp_internal.h"

namespace taviron::raster::fft {

namespace {

constexpr int32_t kKinds = 4;
constexpr int32_t kLogs = 31; // sizes 2^0 .. 2^30

// Plans indexed by kind, alignment, log2 rows and log2 columns.
using PlanTable = std::array<std::atomic<fftwf_plan>, std::size_t(kKinds) * 2 * kLogs * kLogs>;
PlanTable &Plans() {
  static PlanTable table{};
  return table;
}
std::mutex &PlannerLock() {
  static std::mutex lock;
  return lock;
}

bool Aligned(const void *p) { return !p || fftwf_alignment_of(static_cast<float *>(const_cast<void *>(p))) == 0; }

// Makes the plan on arrays of the shape's size (FFTW_ESTIMATE leaves them untouched). An
// unaligned plan is told so and made on arrays one float off the vector alignment.
fftwf_plan Make(Kind kind, int32_t rows, int32_t columns, bool aligned) {
  const unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
  const bool real = kind == Kind::RealToSpectrum || kind == Kind::SpectrumToReal;
  const std::size_t cells = real ? std::size_t(rows) * (std::size_t(columns) / 2 + 1) : std::size_t(rows) * columns;
  const std::size_t reals = real ? std::size_t(rows) * columns : 0;
  const std::size_t offset = aligned ? 0 : 1;
  float *a = fftwf_alloc_real(2 * cells + offset + 2);
  float *b = real ? fftwf_alloc_real(reals + offset + 2) : nullptr;
  if (!a || (real && !b)) {
    fftwf_free(a);
    fftwf_free(b);
    throw std::bad_alloc();
  }
  auto *c = reinterpret_cast<fftwf_complex *>(a + offset);
  float *r = b ? b + offset : nullptr;
  fftwf_plan plan = nullptr;
  const int n[2] = {rows, columns};
  const int rank = rows == 1 ? 1 : 2;
  const int *dims = rows == 1 ? n + 1 : n;
  switch (kind) {
  case Kind::Forward: plan = fftwf_plan_dft(rank, dims, c, c, FFTW_FORWARD, flags); break;
  case Kind::Backward: plan = fftwf_plan_dft(rank, dims, c, c, FFTW_BACKWARD, flags); break;
  case Kind::RealToSpectrum: plan = fftwf_plan_dft_r2c(rank, dims, r, c, flags); break;
  case Kind::SpectrumToReal: plan = fftwf_plan_dft_c2r(rank, dims, c, r, flags); break;
  }
  fftwf_free(a);
  fftwf_free(b);
  if (!plan) throw std::bad_alloc();
  return plan;
}

fftwf_plan PlanFor(Kind kind, int32_t rows, int32_t columns, bool aligned) {
  const std::size_t at =
      ((std::size_t(kind) * 2 + (aligned ? 1 : 0)) * kLogs + std::size_t(Log2(rows))) * kLogs + std::size_t(Log2(columns));
  std::atomic<fftwf_plan> &slot = Plans()[at];
  fftwf_plan plan = slot.load(std::memory_order_acquire);
  if (plan) return plan;
  std::lock_guard<std::mutex> guard(PlannerLock());
  plan = slot.load(std::memory_order_relaxed);
  if (!plan) {
    plan = Make(kind, rows, columns, aligned);
    slot.store(plan, std::memory_order_release);
  }
  return plan;
}

// Plans of `count` one-dimensional complex transforms of n cells each, n cells apart (n + kPad
// when padded), by direction, padding, alignment, log2 n and log2 count.
constexpr int32_t kPad = 4;
using BatchTable = std::array<std::atomic<fftwf_plan>, std::size_t(2) * 2 * 2 * kLogs * kLogs>;
BatchTable &Batches() {
  static BatchTable table{};
  return table;
}

fftwf_plan BatchFor(bool forward, int32_t n, int32_t count, bool aligned, bool padded) {
  const std::size_t at = (((std::size_t(forward ? 1 : 0) * 2 + (padded ? 1 : 0)) * 2 + (aligned ? 1 : 0)) * kLogs +
                          std::size_t(Log2(n))) * kLogs + std::size_t(Log2(count));
  std::atomic<fftwf_plan> &slot = Batches()[at];
  fftwf_plan plan = slot.load(std::memory_order_acquire);
  if (plan) return plan;
  std::lock_guard<std::mutex> guard(PlannerLock());
  plan = slot.load(std::memory_order_relaxed);
  if (!plan) {
    const int32_t dist = padded ? n + kPad : n;
    const std::size_t offset = aligned ? 0 : 1, cells = std::size_t(dist) * std::size_t(count);
    float *a = fftwf_alloc_real(2 * cells + offset + 2);
    if (!a) throw std::bad_alloc();
    auto *c = reinterpret_cast<fftwf_complex *>(a + offset);
    const int size[1] = {n};
    plan = fftwf_plan_many_dft(1, size, count, c, nullptr, 1, dist, c, nullptr, 1, dist,
                               forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED));
    fftwf_free(a);
    if (!plan) throw std::bad_alloc();
    slot.store(plan, std::memory_order_release);
  }
  return plan;
}

// The two-dimensional complex transform in place as one-dimensional transforms: the rows where
// they lie, then the columns a band at a time, copied into rows of a scratch block and back. The
// one-dimensional plans of FFTW's estimate are sound whatever the shape, where its
// two-dimensional plan of a square of 256 cells strides down the columns many times slower
// (until a measured plan of the same shape happens to be in the process).
void Complex2D(bool forward, int32_t rows, int32_t columns, Cell *cells) {
  const bool aligned = Aligned(cells) && columns % 2 == 0;
  fftwf_execute_dft(BatchFor(forward, columns, rows, aligned, false), reinterpret_cast<fftwf_complex *>(cells),
                    reinterpret_cast<fftwf_complex *>(cells));
  // The block's rows lie a few cells more than a power of two apart, so that the cells of one
  // column do not all meet in one set of the caches.
  const int32_t band = std::min(columns, 16);
  const std::size_t pitch = std::size_t(rows) + kPad;
  Cell *block = Scratch(1, std::size_t(band) * pitch);
  fftwf_plan down = BatchFor(forward, rows, band, true, true);
  for (int32_t x0 = 0; x0 < columns; x0 += band) {
    for (int32_t y = 0; y < rows; ++y) {
      const Cell *from = cells + std::size_t(y) * std::size_t(columns) + std::size_t(x0);
      for (int32_t x = 0; x < band; ++x) block[std::size_t(x) * pitch + std::size_t(y)] = from[x];
    }
    fftwf_execute_dft(down, reinterpret_cast<fftwf_complex *>(block), reinterpret_cast<fftwf_complex *>(block));
    for (int32_t y = 0; y < rows; ++y) {
      Cell *to = cells + std::size_t(y) * std::size_t(columns) + std::size_t(x0);
      for (int32_t x = 0; x < band; ++x) to[x] = block[std::size_t(x) * pitch + std::size_t(y)];
    }
  }
}

// One thread's scratch buffers.
struct ScratchBuffers {
  Cell *buffer[2] = {nullptr, nullptr};
  std::size_t capacity[2] = {0, 0};
  ~ScratchBuffers() {
    for (Cell *b : buffer) fftwf_free(b);
  }
};

} // namespace

void Run(Kind kind, int32_t rows, int32_t columns, Cell *cells, float *reals) {
  if ((kind == Kind::Forward || kind == Kind::Backward) && rows > 1 && columns > 1) {
    Complex2D(kind == Kind::Forward, rows, columns, cells);
    return;
  }
  auto *c = reinterpret_cast<fftwf_complex *>(cells);
  const bool aligned = Aligned(cells) && Aligned(reals);
  fftwf_plan plan = PlanFor(kind, rows, columns, aligned);
  switch (kind) {
  case Kind::Forward:
  case Kind::Backward: fftwf_execute_dft(plan, c, c); break;
  case Kind::RealToSpectrum: fftwf_execute_dft_r2c(plan, reals, c); break;
  case Kind::SpectrumToReal: fftwf_execute_dft_c2r(plan, c, reals); break;
  }
}

Cell *Scratch(int which, std::size_t cells) {
  thread_local ScratchBuffers scratch;
  if (scratch.capacity[which] < cells) {
    // Grows by half again at least, so that a run of rising sizes reallocates seldom.
    const std::size_t want = std::max(cells, scratch.capacity[which] + scratch.capacity[which] / 2);
    auto *fresh = reinterpret_cast<Cell *>(fftwf_alloc_complex(want));
    if (!fresh) throw std::bad_alloc();
    fftwf_free(scratch.buffer[which]);
    scratch.buffer[which] = fresh;
    scratch.capacity[which] = want;
  }
  return scratch.buffer[which];
}

void Scale(float *values, std::size_t count, float factor) {
  for (std::size_t k = 0; k < count; ++k) values[k] *= factor;
}

} // namespace taviron::raster::fft
