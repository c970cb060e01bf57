// The scoped lock guard over a thread-library mutex.
#include "EthrMutex.h"

// A failed lock leaves locked_ false, so the destructor unlocks nothing it does not hold.
EthrMutex::EthrMutex(Ethr_Mutex *mutex, bool owns)
    : mutex_(mutex), owns_(owns), locked_(false), unlockOnDestroy_(true) {
  if (mutex_ && ethr_MutexLock(mutex_) == 0) locked_ = true;
}

EthrMutex::~EthrMutex() {
  if (owns_ && mutex_) {
    if (locked_) {
      ethr_MutexUnlock(mutex_);
      // Keeps the block below from unlocking the mutex just destroyed.
      locked_ = false;
    }
    ethr_MutexDestroy(mutex_);
    mutex_ = nullptr;
  }
  if (unlockOnDestroy_ && locked_) {
    ethr_MutexUnlock(mutex_);
    locked_ = false;
  }
}
