#include "ethr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(EthrMutex, SerialisesThreadsAndRejectsNull) {
  Ethr_Mutex *mutex = ethr_MutexCreate();
  ASSERT_NE(mutex, nullptr);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(ethr_MutexLock(mutex), 0);
        ++counter;
        ASSERT_EQ(ethr_MutexUnlock(mutex), 0);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  ethr_MutexDestroy(mutex);

  EXPECT_EQ(ethr_MutexLock(nullptr), -1);
  EXPECT_EQ(ethr_MutexUnlock(nullptr), -1);
  ethr_MutexDestroy(nullptr);
}

// Only the thread holding the mutex unlocks it: an unlock of a mutex nobody holds, or one another
// thread holds, is refused and leaves it as it was.
TEST(EthrMutex, OnlyTheHolderUnlocks) {
  Ethr_Mutex *mutex = ethr_MutexCreate();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(ethr_MutexUnlock(mutex), -1) << "never locked";
  ASSERT_EQ(ethr_MutexLock(mutex), 0);
  int foreign = 0;
  std::thread([&] { foreign = ethr_MutexUnlock(mutex); }).join();
  EXPECT_EQ(foreign, -1) << "held by another thread";
  // Still held here: another thread waits for it until this one lets it go.
  std::atomic<int> counter{0};
  std::thread other([&] {
    ethr_MutexLock(mutex);
    ++counter;
    ethr_MutexUnlock(mutex);
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(ethr_MutexUnlock(mutex), 0);
  other.join();
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(ethr_MutexUnlock(mutex), -1) << "unlocked twice";
  ethr_MutexDestroy(mutex);
}

// The mutex is not recursive: the holder's second lock is refused at once instead of waiting for
// itself, and the mutex stays held by it (another thread still waits) until its one unlock.
TEST(EthrMutex, RelockByTheHolderIsRefused) {
  Ethr_Mutex *mutex = ethr_MutexCreate();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(ethr_MutexLock(mutex), 0);
  EXPECT_EQ(ethr_MutexLock(mutex), -1);
  std::atomic<int> counter{0};
  std::thread other([&] {
    EXPECT_EQ(ethr_MutexLock(mutex), 0) << "another thread's lock waits and succeeds";
    ++counter;
    EXPECT_EQ(ethr_MutexUnlock(mutex), 0);
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(counter, 0) << "still held after the refused relock";
  EXPECT_EQ(ethr_MutexUnlock(mutex), 0);
  other.join();
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(ethr_MutexUnlock(mutex), -1) << "one unlock released it";
  ethr_MutexDestroy(mutex);
}
