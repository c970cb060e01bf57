// Time of day, time texts and the precise timer.
#include "etim.h"
#include "guard.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// One buffer per thread, shared by etim_Ctime and etim_TimeConvert: a returned text holds until
// the next of these calls on the same thread overwrites it.
thread_local char timeText[64];

// Formats local time with fixed English names, whatever the locale. In a UTC zone the value 0
// gives "Thu Jan  1 00:00:00 1970" and a line feed.
const char *Text(const Etim_Time *time) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  const std::time_t value = time ? static_cast<std::time_t>(*time) : 0;
  // The cast back catches a value that time_t cannot hold; the range checks guard the two name
  // tables indexed below.
  if (!time || static_cast<Etim_Time>(value) != *time || !localtime_r(&value, &parts) ||
      parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11) {
    std::snprintf(timeText, sizeof timeText, "(invalid time)\n");
    return timeText;
  }
  // The year is widened before 1900 is added, as tm_year may lie near the top of int.
  std::snprintf(timeText, sizeof timeText, "%s %s %2d %02d:%02d:%02d %lld\n", days[parts.tm_wday],
                months[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long long>(parts.tm_year) + 1900);
  return timeText;
}

#ifdef TAVIRON_TEST_HOOKS
int64_t (*testClock)(void *) = nullptr;
void *testClockUser = nullptr;
#endif

int64_t Now() {
#ifdef TAVIRON_TEST_HOOKS
  if (testClock) return testClock(testClockUser);
#endif
  // The steady clock does not follow changes to the wall clock, and its epoch is arbitrary: only
  // the difference of two readings has a meaning.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

extern "C" {

#ifdef TAVIRON_TEST_HOOKS
void etim_TestSetClock(int64_t (*clock)(void *user), void *user) try {
  testClock = clock;
  testClockUser = user;
} TAVIRON_GUARD_QUIET_VOID
#endif

Etim_Time etim_Time(void) try { return static_cast<Etim_Time>(std::time(nullptr)); } TAVIRON_GUARD_QUIET(0)

const char *etim_Ctime(Etim_Time time) try { return Text(&time); } TAVIRON_GUARD_QUIET(nullptr)

const char *etim_TimeConvert(const Etim_Time *time) try { return Text(time); } TAVIRON_GUARD_QUIET(nullptr)

void etim_initPreciseTimer(Etim_PreciseTimer *timer) try {
  if (timer) timer->startNanoseconds = Now();
} TAVIRON_GUARD_QUIET_VOID

double etim_lapPreciseTimer(const Etim_PreciseTimer *timer) try {
  if (!timer) return 0.0;
  // The start is left as it is, so repeated laps all measure from the same init: start 1000000000
  // and now 3500000000 give 2.5 seconds.
  const int64_t now = Now();
  int64_t elapsed = 0;
  // A start that no etim_initPreciseTimer set may lie anywhere in the range, so far from now that
  // the difference passes 64 bits: it is taken in doubles then.
  if (__builtin_sub_overflow(now, timer->startNanoseconds, &elapsed))
    return (static_cast<double>(now) - static_cast<double>(timer->startNanoseconds)) * 1e-9;
  return static_cast<double>(elapsed) * 1e-9;
} TAVIRON_GUARD_QUIET(0.0)

} // extern "C"
