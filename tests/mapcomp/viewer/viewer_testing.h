// What the viewer client's tests share: the check of a status report (severity 1) and the bytes
// of a connection's areas.
#ifndef TAVIRON_TESTS_MAPCOMP_VIEWER_TESTING_H
#define TAVIRON_TESTS_MAPCOMP_VIEWER_TESTING_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "evue.h"
#include "fake_viewer.h"
#include "taviron_testing.h"

namespace taviron::testing {

// The newest report is a warning (severity 1) of reporter with that code and message.
inline ::testing::AssertionResult ReportedWarning(const Eerr_ErrorReport *report, const char *reporter,
                                                  int32_t code, const char *message) {
  if (!report) return ::testing::AssertionFailure() << "no report";
  if (std::string(report->reporter ? report->reporter : "") != reporter || report->code != code ||
      report->severity != EERR_WARNING || std::string(report->message ? report->message : "") != message)
    return ::testing::AssertionFailure() << "severity " << report->severity << ": " << Chain(report);
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult ReportedWarning(const ErrorSlot &slot, const char *reporter, int32_t code,
                                                  const char *message) {
  return ReportedWarning(slot.get(), reporter, code, message);
}

// Writes the bytes at the start of the connection's command area.
inline void PutCommand(Evue_Connection *connection, const ViewerBytes::Bytes &bytes) {
  std::memcpy(connection->command, bytes.data(), bytes.size());
}

} // namespace taviron::testing

#endif
