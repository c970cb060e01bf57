// Mutexes of the thread library, over std::mutex.
#include "ethr.h"

#include "guard.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

// owner is the thread holding the mutex (none while it is unlocked): only that thread ever
// stores its own id there, so a thread finds its id only while it holds the mutex.
struct Ethr_Mutex {
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
};

extern "C" {

Ethr_Mutex *ethr_MutexCreate(void) try { return new (std::nothrow) Ethr_Mutex; } TAVIRON_GUARD_QUIET(nullptr)

int ethr_MutexLock(Ethr_Mutex *mutex) try {
  // A relock by the holder would wait for itself for ever: it is refused.
  if (!mutex || mutex->owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return -1;
  mutex->mutex.lock();
  mutex->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int ethr_MutexUnlock(Ethr_Mutex *mutex) try {
  if (!mutex || mutex->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return -1;
  mutex->owner.store(std::thread::id(), std::memory_order_relaxed);
  mutex->mutex.unlock();
  return 0;
} TAVIRON_GUARD_QUIET(-1)

void ethr_MutexDestroy(Ethr_Mutex *mutex) try { delete mutex; } TAVIRON_GUARD_QUIET_VOID

} // extern "C"
