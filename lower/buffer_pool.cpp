/*
 * Take searches the kept buffers from the newest and otherwise allocates outside the lock; Give
 * drops the oldest until the newcomer fits.
 */
#include "buffer_pool.h"

#include <iterator>

namespace taviron::lower {

std::unique_ptr<uint8_t[]> BufferPool::Take(std::size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
      if (it->size == size) {
        std::unique_ptr<uint8_t[]> buffer = std::move(it->data);
        // base() lies one element after the reverse iterator, so stepping on first yields the
        // found element itself.
        kept_.erase(std::next(it).base());
        bytes_ -= size;
        return buffer;
      }
  }
  return std::make_unique_for_overwrite<uint8_t[]>(size);
}

void BufferPool::Give(std::unique_ptr<uint8_t[]> buffer, std::size_t size) {
  if (!buffer || size > capacity_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  while (!kept_.empty() && bytes_ + size > capacity_) {
    bytes_ -= kept_.front().size;
    kept_.erase(kept_.begin());
  }
  kept_.push_back({std::move(buffer), size});
  bytes_ += size;
}

} // namespace taviron::lower
