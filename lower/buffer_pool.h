// Buffers kept for reuse: a piece of work that takes buffers of the same sizes again and again
// (the tiles of raster layers, the band blocks of a classification run) takes those let go of
// last instead of fresh memory, which the system hands out page by page. Not part of the C
// interface.
#ifndef TAVIRON_LOWER_BUFFER_POOL_H
#define TAVIRON_LOWER_BUFFER_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace taviron::lower {

// Keeps at most `capacity` bytes of buffers; the oldest go first when a new one does not fit.
// Safe to share between threads.
class BufferPool {
public:
  explicit BufferPool(std::size_t capacity) : capacity_(capacity) {}
  BufferPool(const BufferPool &) = delete;
  BufferPool &operator=(const BufferPool &) = delete;

  // A buffer of `size` bytes, a kept one when there is one of that size (its contents are what
  // the last user left), else a new one (not initialised).
  std::unique_ptr<uint8_t[]> Take(std::size_t size);
  // Keeps the buffer (of `size` bytes) for the next Take; one larger than the capacity goes.
  void Give(std::unique_ptr<uint8_t[]> buffer, std::size_t size);

private:
  struct Kept {
    std::unique_ptr<uint8_t[]> data;
    std::size_t size;
  };
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<Kept> kept_; // oldest first
  std::size_t bytes_ = 0;
};

} // namespace taviron::lower

#endif
