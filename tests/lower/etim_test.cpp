/*
 * Checks the clock in seconds, the text form of a time and the elapsed-time timer. The text
 * depends on the process-wide TZ setting, so the text tests hold a TimeZone object that sets a
 * zone and puts the old one back. The last timer test replaces the timer's clock with a local
 * variable and takes it out again before returning.
 */
#include "etim.h"
#include "lower_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets the time zone for the life of a test.
class TimeZone {
public:
  explicit TimeZone(const char *zone) {
    // The old value is copied because setenv may invalidate the pointer from getenv. had_ keeps an
    // unset TZ apart from an empty one, which the destructor could not tell from saved_ alone.
    if (const char *old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  std::string saved_;
  bool had_ = false;
};

} // namespace

TEST(EtimTime, IsTheClockInSeconds) {
  const auto before = static_cast<Etim_Time>(std::time(nullptr));
  const Etim_Time now = etim_Time();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 60); // seconds, not milliseconds
}

TEST(EtimText, FixedFormWithLineEndInLocalTime) {
  TimeZone utc("UTC");
  const struct {
    Etim_Time time;
    const char *text;
  } cases[] = {
      {0, "Thu Jan  1 00:00:00 1970\n"},
      {1000000000, "Sun Sep  9 01:46:40 2001\n"},
      {-1, "Wed Dec 31 23:59:59 1969\n"},
      {4102444800LL, "Fri Jan  1 00:00:00 2100\n"}, // past 32-bit seconds
      {253402300800LL, "Sat Jan  1 00:00:00 10000\n"}, // five-digit years are not cut
      {INT64_MAX, "(invalid time)\n"},
      {INT64_MIN, "(invalid time)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.time);
    // Both entry points, by value and by pointer, must give the same text.
    EXPECT_STREQ(etim_Ctime(c.time), c.text);
    EXPECT_STREQ(etim_TimeConvert(&c.time), c.text);
  }
  EXPECT_STREQ(etim_TimeConvert(nullptr), "(invalid time)\n");

  // POSIX zone strings count hours west of UTC as positive, so -2 lies east and midnight reads
  // 02:00. This object is destroyed first and restores "UTC", then utc restores the original zone.
  TimeZone east("XYZ-2"); // two hours ahead of UTC
  EXPECT_STREQ(etim_Ctime(0), "Thu Jan  1 02:00:00 1970\n");
}

TEST(EtimText, EveryThreadHasItsOwnText) {
  TimeZone utc("UTC");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const Etim_Time time = 86400LL * t; // Jan 1 .. Jan 4 1970
      const std::string expected = etim_Ctime(time);
      for (int i = 0; i < 2000; ++i) {
        const char *text = etim_Ctime(time);
        // Yielding between the call and the comparison gives other threads a chance to overwrite a
        // shared buffer. Each thread formats a different day, so that would show as a mismatch.
        std::this_thread::yield();
        if (expected != text) ++wrong[t];
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(EtimPreciseTimer, MeasuresSinceTheLastResetAndKeepsRunning) {
  Etim_PreciseTimer timer{};
  etim_initPreciseTimer(&timer);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double first = etim_lapPreciseTimer(&timer);
  EXPECT_GE(first, 0.03);
  EXPECT_LT(first, 5.0);
  EXPECT_GE(etim_lapPreciseTimer(&timer), first);
  // Reset: it counts from now, however long this thread waits for the processor meanwhile.
  const auto reset = std::chrono::steady_clock::now();
  etim_initPreciseTimer(&timer);
  const double lap = etim_lapPreciseTimer(&timer);
  // The bracket opens before the reset and closes after the lap, so it contains the lap. Without a
  // working reset the lap would still include the 30 ms sleep.
  EXPECT_LT(lap, std::chrono::duration<double>(std::chrono::steady_clock::now() - reset).count() + 0.01);
  etim_initPreciseTimer(nullptr);
  EXPECT_EQ(etim_lapPreciseTimer(nullptr), 0.0);
}

TEST(EtimPreciseTimer, StartsAnywhereInTheRangeGiveTheirDistance) {
  // A timer record that no etim_initPreciseTimer set may hold any start: the lap is the distance
  // to it in seconds, also where that distance passes 64 bits of nanoseconds.
  int64_t now = 0;
  etim_TestSetClock([](void *user) { return *static_cast<int64_t *>(user); }, &now);
  const struct {
    int64_t now, start;
    double seconds;
  } cases[] = {
      {5'000'000'000, 2'000'000'000, 3.0},
      {0, 0, 0.0},
      {1'000'000'000, INT64_MIN, (1e9 - static_cast<double>(INT64_MIN)) * 1e-9},
      {-1'000'000'000, INT64_MAX, (-1e9 - static_cast<double>(INT64_MAX)) * 1e-9},
      {INT64_MAX, INT64_MIN, (static_cast<double>(INT64_MAX) - static_cast<double>(INT64_MIN)) * 1e-9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    // The clock callback reads this variable through its user pointer, so assigning it moves the
    // clock. A start later than now gives a negative lap.
    now = c.now;
    const Etim_PreciseTimer timer{c.start};
    EXPECT_DOUBLE_EQ(etim_lapPreciseTimer(&timer), c.seconds);
  }
  etim_TestSetClock(nullptr, nullptr);
}
