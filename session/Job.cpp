// A job as an object over the job calls.
#include "Job.h"

#include <string>

#include "eerr.h"
#include "emsc.h"
#include "esmg.h"
#include "esmg_session_internal.h"
#include "estr.h"
#include "ownership.h"

namespace {

std::string Narrow(const std::u16string &text) {
  // Freed however the copy ends (an exhausted heap throws).
  const taviron::lower::HeapPtr<char> narrow(estr_Unicode2Ascii(text.c_str()));
  // A null result from the conversion becomes an empty string, since building a std::string from a
  // null pointer is undefined.
  return narrow ? narrow.get() : "";
}

} // namespace

namespace NorixSession {

Job::Job(const std::u16string &name) {
  // The constructor, Progress and State share these two strings, so the number given to Check (1,
  // 2 or 3) is what tells their failures apart.
  EerrException exception("Job", "Job::EsgmJob");
  esmg_JobInit(Narrow(name).c_str(), exception.Err());
  exception.Check(1);
}

Job::Job(const Job &) {}

Job &Job::operator=(const Job &) { return *this; }

Job::~Job() {
  // Destructors are implicitly noexcept: an exception leaving this one would terminate the
  // process, so a reported error is logged instead of checked, and whatever is thrown stops here.
  try {
    EerrException exception("Job", "Job::~EsgmJob");
    esmg_JobEnd(exception.Err());
    exception.Log();
  } catch (...) {
    taviron::session::LogCaughtException("Job", "Job::~EsgmJob", 1);
  }
}

void Job::Progress(int32_t percent) {
  EerrException exception("Job", "Job::EsgmJob");
  esmg_JobProgress(percent, exception.Err());
  exception.Check(2);
}

void Job::State(const std::u16string &text) {
  EerrException exception("Job", "Job::EsgmJob");
  esmg_JobState(Narrow(text).c_str(), exception.Err());
  exception.Check(3);
}

} // namespace NorixSession
